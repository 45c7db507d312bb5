// Asks the account service where to download an add-on for the running client: the user-interface side hands
// in a serialised GetDownload, the service sends it with requestDownload and hands the serialised Download back
// through IAdd_On_Func_Ptr. It downloads nothing itself. Every result is a Service_Error value (0 no_error, 1
// not_initialized, 2 invalid_data, 3 connection_error, 4 connection_blocked).
#pragma once

#include <memory>
#include <mutex>

#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_client_lib/src/lib/interfaces.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"

namespace com::velmora::add_ons {

// Implemented by the user-interface side.
class IAdd_On_Func_Ptr {
public:
    // `code` 0: `download` is the serialised Download (its own returnCode inside); otherwise it is empty.
    // Runs on the RPC channel's completion thread.
    virtual void on_download(unsigned code, const interfaces::IConst_String& download) = 0;
    virtual ~IAdd_On_Func_Ptr() = default;
};

class IAddon_Service {
public:
    // 0, or 2 when `callbacks` is null (the interface set before stays). Not owned: it must outlive the service.
    virtual unsigned init(IAdd_On_Func_Ptr* callbacks) = 0;
    // 0 sent; 1 no callback interface yet; 2 the bytes are empty or no GetDownload (nothing is sent then).
    virtual unsigned request_download(const interfaces::IConst_String& get_download) = 0;
    virtual ~IAddon_Service() = default;
};

class Addon_Service final : public IAddon_Service {
public:
    explicit Addon_Service(std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud);
    // Replies still outstanding are dropped when they come.
    ~Addon_Service() override;
    Addon_Service(const Addon_Service&) = delete;
    Addon_Service& operator=(const Addon_Service&) = delete;

    unsigned init(IAdd_On_Func_Ptr* callbacks) override;
    unsigned request_download(const interfaces::IConst_String& get_download) override;

    // Draws a new connection id: every reply of a request sent before is dropped without a callback. The
    // account manager calls it at logout.
    void reset_connection_id();

private:
    // What the completions need, shared with them so that a reply that comes after the service is gone finds
    // a changed id rather than a destroyed object.
    struct Shared {
        std::mutex mutex;
        IAdd_On_Func_Ptr* callbacks = nullptr;
        sync::UUID connection_id = sync::UUID::random();
    };

    static void on_reply(const std::shared_ptr<Shared>& shared, const sync::UUID& sent_id, unsigned transport_error,
                         const myvelmora::proto::addon::Download& response);

    std::shared_ptr<myvelmora::sync::ICloud_Sync> m_cloud;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

}  // namespace com::velmora::add_ons
