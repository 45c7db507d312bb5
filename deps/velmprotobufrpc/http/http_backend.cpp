#include "velmprotobufrpc/http/http_backend.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/post.hpp>
#include <cctype>
#include <utility>

namespace com::velmora::http_v2 {

namespace {

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The system's trust anchors plus those of `ca_file`; null when the file cannot be read.
X509_STORE* make_trust_store(const std::string& ca_file)
{
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return nullptr;
    X509_STORE_set_default_paths(store);
    if (!ca_file.empty() && X509_STORE_load_file(store, ca_file.c_str()) != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

void report_failure(const Completion& completion, const std::string& message)
{
    Response empty;
    completion(Error{std::error_code(1, native_http_category()), message}, &empty);
}

void run_get(const URL& url, const Options& options, const Completion& completion, bool follow_redirects,
             const Request_Handle& handle)
{
    {
        httplib::Client client(base_address(url));
        client.set_keep_alive(options.keep_alive);
        client.set_follow_location(follow_redirects);
        client.set_connection_timeout(options.timeout_seconds, 0);
        client.set_read_timeout(options.timeout_seconds, 0);
        client.set_write_timeout(options.timeout_seconds, 0);
        if (url.scheme == 1) {
            client.enable_server_certificate_verification(true);
            X509_STORE* store = make_trust_store(options.ca_file);
            if (store == nullptr) {
                report_failure(completion, "trust anchors could not be loaded");
                OPENSSL_thread_stop();
                return;
            }
            client.set_ca_cert_store(store);  // the client's TLS context owns it from here
        }

        httplib::Headers headers;
        for (const auto& [name, value] : options.headers)
            headers.emplace(lower_ascii(name), value);
        if (!options.user_agent.empty())
            headers.emplace("User-Agent", options.user_agent);

        std::string body;
        bool too_large = false;
        auto receive = [&](const char* data, size_t length) {
            if (handle->cancelled.load())
                return false;
            if (options.max_body_bytes != 0 && body.size() + length > options.max_body_bytes) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        };
        auto progress = [&](uint64_t, uint64_t) { return !handle->cancelled.load(); };
        auto result = client.Get(request_target(url), headers, receive, progress);
        if (result) {
            Response response;
            response.status = result->status;
            for (const auto& [name, value] : result->headers)
                response.headers.emplace(lower_ascii(name), value);  // the first value of a name stays
            response.body = std::move(body);
            completion(Error{std::error_code(0, native_http_category()), {}}, &response);
        } else {
            report_failure(completion, too_large ? "body too large" : httplib::to_string(result.error()));
        }
    }
    // The exchange's client is gone; release what OpenSSL keeps for this thread.
    OPENSSL_thread_stop();
}

}  // namespace

Request_Handle Http_Backend::get(const URL& url, const Options& options, Completion completion, bool follow_redirects)
{
    auto handle = std::make_shared<Request_State>();
    boost::asio::post(m_io, [url, options, completion = std::move(completion), follow_redirects, handle] {
        run_get(url, options, completion, follow_redirects, handle);
    });
    return handle;
}

void Http_Backend::cancel(const Request_Handle& handle)
{
    if (handle)
        handle->cancelled.store(true);
}

}  // namespace com::velmora::http_v2
