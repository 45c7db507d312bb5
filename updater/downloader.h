// One download from the update service: a single HTTP/1.1 GET whose body streams into a fresh temporary
// file, its outcome delivered through a future that the update checker polls from its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <variant>

#include "updater/server_config.h"

namespace boost::asio {
class io_context;
}

namespace com::velmora::updater {

struct Download_Success {
    std::string path;  // absolute path of the file holding the whole body
};

struct Download_Failed {
    int32_t code = 0;    // the status of a response other than 200, or 444 for any other failure
    std::string reason;  // the response's reason phrase (or the status's standard text), or the failure's message
};

using Download_Result = std::variant<Download_Success, Download_Failed>;

inline constexpr int32_t kDownloadFailedCode = 444;

// What every download of a checker shares.
struct Download_Settings {
    std::string ca_file;  // trust anchors beside the system's (a test CA); empty: none
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    // A connection on which nothing moves for this long fails (a stalled server).
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
    // A download that has not ended this long after it started fails, however its bytes trickle in: a 1 GiB
    // patch at 1 Mbit/s takes under two and a half hours.
    std::chrono::milliseconds total_timeout = std::chrono::hours(4);
};

class Downloader {
public:
    virtual ~Downloader() = default;
    // The outcome; the caller polls it and may move it out. Satisfied exactly once.
    virtual std::future<Download_Result>& result() = 0;
};

// A downloader that makes no transfer: its future is failed from the start with the given exception.
class Mock_Downloader : public Downloader {
public:
    explicit Mock_Downloader(std::exception_ptr failure);
    std::future<Download_Result>& result() override { return m_future; }

private:
    std::promise<Download_Result> m_promise;
    std::future<Download_Result> m_future;
};

// Starts the request on `io` (the checker's context; every handler runs there) into a fresh temporary file,
// which is created before anything is sent: a temporary folder that cannot take it fails at once, through a
// Mock_Downloader, without any traffic. "https" speaks TLS verified against the system's anchors (and
// settings.ca_file) and the host name; "http" plain HTTP, without credentials (a configuration that asks
// for them over "http" is warned about). A host may carry a port ("name:8443", "[::1]:8443"); else the
// scheme's port. A body longer than the request's body_limit, and a download still going after
// settings.total_timeout, fail it. Logs "starting download for <url>".
std::shared_ptr<Downloader> start_download(boost::asio::io_context& io, Download_Request request,
                                           const Download_Settings& settings = {});

// Moves the downloader out of `slot` and takes its (ready) result; an exception it delivers becomes
// Download_Failed 444 with the exception's message ("unknown" for one that is no standard exception).
Download_Result take_download_result(std::shared_ptr<Downloader>& slot);

// True when the downloader's result can be taken without waiting.
bool download_ready(const std::shared_ptr<Downloader>& downloader);

}  // namespace com::velmora::updater
