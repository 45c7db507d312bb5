// The signed-URL transfers of Cloud_Sync_Impl: avatar images into the intermediate bucket and the account's
// files, moved by the object's own HTTP client outside the RPC channels.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmprotobufrpc/http/http_values.h"

namespace com::velmora::myvelmora::sync {

namespace {

// What one avatar upload shares with its reply handlers; the pair whose finish brings `remaining` to zero
// fires `done`.
struct Avatar_Upload_Payload {
    std::function<void(bool)> done;
    int32_t remaining = 0;
    std::mutex mutex;
    std::atomic<bool> failed{false};

    void finish_one()
    {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = --remaining == 0;
        }
        if (last)
            done(!failed.load());
    }
};

// A signed URL carries its own authorisation; only TLS keeps it (and the bytes) from the path between.
bool is_signed_url_acceptable(const std::string& url)
{
    const http_v2::URL parsed = http_v2::url_from_text(url);
    return parsed.valid && parsed.scheme == 1;
}

}  // namespace

void Cloud_Sync_Impl::upload_avatar_to_intermediate_bucket(
    const std::vector<std::pair<std::string, std::string>>& uploads, std::function<void(bool)>&& done)
{
    auto payload = std::make_shared<Avatar_Upload_Payload>();
    payload->done = std::move(done);
    payload->remaining = static_cast<int32_t>(uploads.size());
    if (uploads.empty()) {
        payload->done(false);
        return;
    }
    std::vector<const std::string*> handled;
    for (const auto& [url, bytes] : uploads) {
        bool seen = false;
        for (const std::string* earlier : handled)
            seen = seen || *earlier == url;
        if (seen) {
            payload->finish_one();
            continue;
        }
        const bool queued =
            is_signed_url_acceptable(url) &&
            m_http_client->put(url, {}, bytes, "text/plain", [payload](const http_v2::Http_Reply& reply) {
                if (reply.status_code() != 200)
                    payload->failed = true;
                payload->finish_one();
            });
        if (!queued) {
            payload->failed = true;
            payload->finish_one();
        }
        handled.push_back(&url);
    }
}

bool Cloud_Sync_Impl::upload_file(const std::string& content, std::string url, std::function<void(bool)>&& done)
{
    if (!done || !is_signed_url_acceptable(url))
        return false;
    const http_v2::Http_Client::Headers headers = {{"Content-Length", std::to_string(content.size())}};
    return m_http_client->put(url, headers, content, "text/plain",
                              [done = std::move(done)](const http_v2::Http_Reply& reply) {
                                  done(reply.status_code() == 200);
                              });
}

bool Cloud_Sync_Impl::download_file(std::string url, std::function<void(bool, std::string&&)>&& done)
{
    if (!done || !is_signed_url_acceptable(url))
        return false;
    const http_v2::Http_Client::Headers headers = {{"Content-Type", "text/plain"}};
    return m_http_client->get(url, headers, [done = std::move(done)](const http_v2::Http_Reply& reply) {
        done(reply.status_code() == 200, reply.body());
    });
}

}  // namespace com::velmora::myvelmora::sync
