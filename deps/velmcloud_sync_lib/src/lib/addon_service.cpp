/*
 * Checks the serialised GetDownload bytes, sends them as a request through the cloud interface and
 * passes the serialised reply, or an error code, to the callback interface. The callback pointer
 * and a connection id sit in a block that completions co-own, guarded by its mutex. A request
 * carries the id in force when it was sent, and on_reply drops the reply once logout or
 * destruction has changed that id. init has to come before the first request_download.
 */
#include "velmcloud_sync_lib/src/lib/addon_service.h"

#include <string>
#include <utility>

#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::add_ons {
namespace {

namespace addon_pb = myvelmora::proto::addon;
using account::Service_Error;

constexpr unsigned code(Service_Error error)
{
    return static_cast<unsigned>(error);
}

// The channel answers 4 when it refused the call, 10 (429) and 11 (502) when the service made it block for a
// while: all three mean "try later"; every other transport failure is a connection error.
unsigned transport_result(unsigned transport_error)
{
    // The two number ranges overlap, so a transport value must not be passed on raw: 10 comes out
    // as 4 (connection_blocked), while 2 comes out as 3 (connection_error).
    return transport_error == 4 || transport_error == 10 || transport_error == 11
               ? code(Service_Error::connection_blocked)
               : code(Service_Error::connection_error);
}

}  // namespace

Addon_Service::Addon_Service(std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud) : m_cloud(std::move(cloud)) {}

Addon_Service::~Addon_Service()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->callbacks = nullptr;
    // Pending completions keep the block alive through their own shared_ptr; with the id changed,
    // on_reply returns before it looks at the callbacks.
    m_shared->connection_id = sync::UUID::random();
}

unsigned Addon_Service::init(IAdd_On_Func_Ptr* callbacks)
{
    if (callbacks == nullptr)
        return code(Service_Error::invalid_data);
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->callbacks = callbacks;
    return code(Service_Error::no_error);
}

void Addon_Service::reset_connection_id()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->connection_id = sync::UUID::random();
}

unsigned Addon_Service::request_download(const interfaces::IConst_String& get_download)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->callbacks == nullptr)
        return code(Service_Error::not_initialized);
    // Protobuf accepts zero bytes as a message without fields, so ParseFromArray alone would not
    // catch empty input. Before init even empty input gets not_initialized, since that test comes
    // first.
    if (get_download.size() == 0)
        return code(Service_Error::invalid_data);
    auto request = std::make_shared<addon_pb::GetDownload>();
    if (!request->ParseFromArray(get_download.data(), static_cast<int>(get_download.size())))
        return code(Service_Error::invalid_data);
    auto response = std::make_shared<addon_pb::Download>();
    // The mutex is held during this call and on_reply locks it too, so the completion must not run
    // inside the call itself.
    m_cloud->request_addon_download(
        request, response,
        [shared = m_shared, sent_id = m_shared->connection_id, request, response](unsigned error, const std::string&) {
            on_reply(shared, sent_id, error, *response);
        });
    return code(Service_Error::no_error);
}

void Addon_Service::on_reply(const std::shared_ptr<Shared>& shared, const sync::UUID& sent_id,
                             unsigned transport_error, const addon_pb::Download& response)
{
    IAdd_On_Func_Ptr* callbacks = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!(sent_id == shared->connection_id))
            return;  // a request of a connection that was logged out
        // Copied under the lock and used after it, so that on_download may call back into the
        // service without blocking on the same mutex.
        callbacks = shared->callbacks;
    }
    if (callbacks == nullptr)
        return;
    if (transport_error != 0) {
        callbacks->on_download(transport_result(transport_error), interfaces::Std_Wrapper_Const_String<const std::string>());
        return;
    }
    const std::string text = response.SerializeAsString();
    const interfaces::Std_Wrapper_Const_String<const std::string&> reply(text);
    // A Download without any field set serialises to nothing and is reported as invalid_data. The
    // returnCode inside the message is not looked at here.
    callbacks->on_download(text.empty() ? code(Service_Error::invalid_data) : code(Service_Error::no_error), reply);
}

}  // namespace com::velmora::add_ons
