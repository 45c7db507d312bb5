#include "updater/downloader.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "updater/file_operations.h"
#include "updater/logger.h"
#include "velmcrypto/src/base64.h"
#include "velmprotobufrpc/http/trust_source.h"

namespace com::velmora::updater {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr char kUserAgent[] = "velmora.downloader/1.0";
constexpr uint32_t kHeaderLimit = 8192;

// host[:port] split: "[v6]:port", "name:port", a bare IPv6 address (several colons) or a name alone.
struct Host_Port {
    std::string name;
    std::string service;  // the port, or the scheme when none is given
};

Host_Port split_host(const std::string& host, const std::string& scheme) {
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close != std::string::npos) {
            std::string name = host.substr(1, close - 1);
            if (close + 1 < host.size() && host[close + 1] == ':') return {std::move(name), host.substr(close + 2)};
            return {std::move(name), scheme};
        }
    }
    const size_t colon = host.find(':');
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        return {host.substr(0, colon), host.substr(colon + 1)};
    }
    return {host, scheme};
}

bool is_address(const std::string& name) {
    boost::system::error_code ec;
    asio::ip::make_address(name, ec);
    return !ec;
}

template <class E>
std::exception_ptr failure_of(const E& error) {
    return std::make_exception_ptr(std::system_error(error));
}

class Beast_Downloader : public Downloader, public std::enable_shared_from_this<Beast_Downloader> {
public:
    Beast_Downloader(asio::io_context& io, Download_Request request, std::string destination,
                     const Download_Settings& settings)
        : m_request(std::move(request)),
          m_destination(std::move(destination)),
          m_future(m_promise.get_future()),
          m_settings(settings),
          m_resolver(io),
          m_deadline(io),
          m_tls_context(ssl::context::tls_client) {
        m_parser.header_limit(kHeaderLimit);
        m_parser.body_limit(m_request.body_limit);
    }

    ~Beast_Downloader() override {
        // Destroyed before it finished (its checker went): the partial file goes with it.
        if (!m_satisfied) {
            close_body();
            std::error_code ignored;
            remove_file(m_destination, ignored);
        }
    }

    std::future<Download_Result>& result() override { return m_future; }

    // The body file, created new before any traffic; false with `error` when it cannot be.
    bool open_body(boost::system::error_code& error) {
        m_parser.get().body().open(m_destination.c_str(), beast::file_mode::write_new, error);
        return !error;
    }

    void start(asio::io_context& io) {
        // The deadline does not keep the downloader: once it went, the wait is cancelled with it.
        m_deadline.expires_after(m_settings.total_timeout);
        m_deadline.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            const auto self = weak.lock();
            if (error || !self || self->m_satisfied) return;
            self->m_timed_out = true;
            self->m_resolver.cancel();
            boost::system::error_code ignored;
            self->tcp().socket().close(ignored);   // what is under way ends with an error, reported as the deadline
        });
        const Host_Port target = split_host(m_request.host, m_request.scheme);
        m_name = target.name;
        m_tls = m_request.scheme == "https";
        if (m_tls) {
            if (!prepare_tls()) return;
            m_secure.emplace(io, m_tls_context);
        } else {
            m_plain.emplace(io);
        }
        build_request();
        m_resolver.async_resolve(target.name, target.service,
                                 [self = shared_from_this()](const boost::system::error_code& error,
                                                             tcp::resolver::results_type results) {
                                     self->on_resolve(error, std::move(results));
                                 });
    }

private:
    beast::tcp_stream& tcp() { return m_tls ? beast::get_lowest_layer(*m_secure) : *m_plain; }

    bool prepare_tls() {
        X509_STORE* store = http_v2::trust_source().shared_store(m_settings.ca_file);
        if (store == nullptr) {
            fail(std::make_exception_ptr(std::runtime_error("no trust anchors for the update service")));
            return false;
        }
        SSL_CTX_set_cert_store(m_tls_context.native_handle(), store);  // the context owns this reference
        m_tls_context.set_verify_mode(ssl::verify_peer);
        return true;
    }

    void build_request() {
        m_http_request.method(http::verb::get);
        m_http_request.version(11);
        m_http_request.target(request_target(m_request));
        m_http_request.set(http::field::host, m_request.host);
        m_http_request.set(http::field::user_agent, kUserAgent);
        if (m_request.credentials) {
            if (m_tls) {
                const std::string pair = m_request.credentials->username + ":" + m_request.credentials->password;
                m_http_request.set(http::field::authorization,
                                   "Basic " + velmcrypto::base64_encode_to_string(
                                                  std::vector<uint8_t>(pair.begin(), pair.end())));
            } else {
                logger()->warn("not sending the update service's credentials over plain http");
            }
        }
    }

    void on_resolve(const boost::system::error_code& error, tcp::resolver::results_type results) {
        if (error || m_timed_out) return fail(failure_of(error));
        tcp().expires_after(m_settings.connect_timeout);
        tcp().async_connect(results, [self = shared_from_this()](const boost::system::error_code& error,
                                                                 const tcp::endpoint&) { self->on_connect(error); });
    }

    void on_connect(const boost::system::error_code& error) {
        if (error || m_timed_out) return fail(failure_of(error));
        if (!m_tls) return write();
        SSL* connection = m_secure->native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(connection);
        bool named = false;
        if (is_address(m_name)) {
            named = X509_VERIFY_PARAM_set1_ip_asc(param, m_name.c_str()) == 1;
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            named = X509_VERIFY_PARAM_set1_host(param, m_name.c_str(), m_name.size()) == 1 &&
                    SSL_set_tlsext_host_name(connection, m_name.c_str()) == 1;
        }
        if (!named) return fail(std::make_exception_ptr(std::runtime_error("invalid update host " + m_name)));
        tcp().expires_after(m_settings.idle_timeout);
        m_secure->async_handshake(ssl::stream_base::client,
                                  [self = shared_from_this()](const boost::system::error_code& error) {
                                      if (error || self->m_timed_out) return self->fail(failure_of(error));
                                      self->write();
                                  });
    }

    void write() {
        tcp().expires_after(m_settings.idle_timeout);
        const auto done = [self = shared_from_this()](const boost::system::error_code& error, size_t) {
            if (error || self->m_timed_out) return self->fail(failure_of(error));
            self->read_some();
        };
        if (m_tls) {
            http::async_write(*m_secure, m_http_request, done);
        } else {
            http::async_write(*m_plain, m_http_request, done);
        }
    }

    // Reads piece by piece so that the idle time-out starts again whenever bytes arrive.
    void read_some() {
        tcp().expires_after(m_settings.idle_timeout);
        const auto done = [self = shared_from_this()](const boost::system::error_code& error, size_t) {
            self->on_read(error);
        };
        if (m_tls) {
            http::async_read_some(*m_secure, m_buffer, m_parser, done);
        } else {
            http::async_read_some(*m_plain, m_buffer, m_parser, done);
        }
    }

    void on_read(const boost::system::error_code& error) {
        if (error || m_timed_out) return fail(failure_of(error));
        if (!m_parser.is_done()) return read_some();
        close_body();
        const auto& response = m_parser.get();
        if (response.result_int() == 200) {
            std::error_code absolute_error;
            const auto absolute = std::filesystem::absolute(m_destination, absolute_error);
            satisfy(Download_Success{absolute_error ? m_destination : absolute.string()});
        } else {
            std::error_code ignored;
            remove_file(m_destination, ignored);
            std::string reason(response.reason());
            if (reason.empty()) reason = std::string(http::obsolete_reason(response.result()));
            satisfy(Download_Failed{static_cast<int32_t>(response.result_int()), std::move(reason)});
        }
        shut_down();
    }

    void close_body() {
        boost::system::error_code ignored;
        if (m_parser.get().body().is_open()) m_parser.get().body().close();
        (void)ignored;
    }

    void shut_down() {
        boost::system::error_code ignored;
        try {
            tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
        } catch (const std::exception&) {
            logger()->warn("Failure closing socket");
        }
    }

    // A failed transfer leaves no partial file behind.
    void fail(std::exception_ptr failure) {
        if (m_satisfied) return;
        close_body();
        std::error_code ignored;
        remove_file(m_destination, ignored);
        m_satisfied = true;
        m_deadline.cancel();
        if (m_timed_out) {
            failure = std::make_exception_ptr(std::runtime_error(
                "the download did not end within " + std::to_string(m_settings.total_timeout.count()) + " ms"));
        }
        m_promise.set_exception(std::move(failure));
    }

    void satisfy(Download_Result result) {
        if (m_satisfied) return;
        m_satisfied = true;
        m_deadline.cancel();
        m_promise.set_value(std::move(result));
    }

    Download_Request m_request;
    std::string m_destination;
    std::promise<Download_Result> m_promise;
    std::future<Download_Result> m_future;
    bool m_satisfied = false;
    const Download_Settings m_settings;
    std::string m_name;
    bool m_tls = false;
    tcp::resolver m_resolver;
    asio::steady_timer m_deadline;
    bool m_timed_out = false;
    ssl::context m_tls_context;
    std::optional<beast::tcp_stream> m_plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> m_secure;
    beast::flat_buffer m_buffer;
    http::request<http::empty_body> m_http_request;
    http::response_parser<http::file_body> m_parser;
};

}  // namespace

Mock_Downloader::Mock_Downloader(std::exception_ptr failure) : m_future(m_promise.get_future()) {
    m_promise.set_exception(std::move(failure));
}

std::shared_ptr<Downloader> start_download(asio::io_context& io, Download_Request request,
                                           const Download_Settings& settings) {
    logger()->info("starting download for {}", request_url(request));
    std::error_code path_error;
    fs::path destination;
    try {
        destination = unique_temp_path({}, path_error);
    } catch (const std::system_error& e) {
        return std::make_shared<Mock_Downloader>(std::current_exception());
    }
    if (path_error) return std::make_shared<Mock_Downloader>(failure_of(path_error));
    auto downloader = std::make_shared<Beast_Downloader>(io, std::move(request), destination.string(), settings);
    boost::system::error_code open_error;
    if (!downloader->open_body(open_error)) return std::make_shared<Mock_Downloader>(failure_of(open_error));
    downloader->start(io);
    return downloader;
}

Download_Result take_download_result(std::shared_ptr<Downloader>& slot) {
    std::shared_ptr<Downloader> downloader = std::move(slot);
    slot.reset();
    if (!downloader) return Download_Failed{kDownloadFailedCode, "no download"};
    std::future<Download_Result> future = std::move(downloader->result());
    try {
        return future.get();
    } catch (const std::exception& e) {
        return Download_Failed{kDownloadFailedCode, e.what()};
    } catch (...) {
        return Download_Failed{kDownloadFailedCode, "unknown"};
    }
}

bool download_ready(const std::shared_ptr<Downloader>& downloader) {
    if (!downloader || !downloader->result().valid()) return false;
    return downloader->result().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace com::velmora::updater
