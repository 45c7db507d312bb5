// The account domain's hosted voice servers: each request goes to the account's provisioning service, and
// its result reaches the page as an error number with the server's map (empty unless the error is 0).
#include "api/account_domain.h"
#include "binding/account_result_values.h"
#include "binding/vl_binding_browser.h"
#include "myvelmora/myvelmora.h"

namespace com::velmora::client::ui {
namespace {

namespace provisioning = ::com::velmora::server_provisioning;

// Answered at once, with an empty map where the request has one, when the binding, its services or
// their voice-server part is null.
constexpr uint32_t kCurrentlyNotPossible = 1796;
// Answered when the service call returns false. That call must then not run its callback as well,
// or the page would hear two results for one request.
constexpr uint32_t kNotSent = 1;

// The returned callback holds its own copy of `done`, because the answer may arrive after the
// request method and its parameters are gone.
provisioning::Server_Callback serverAnswer(const Callback<uint32_t, PropertyMap>& done) {
  return [done](uint32_t error, provisioning::Voice_Server_Data server) {
    done(error, error == 0 ? voiceServerToPropertyMap(server) : PropertyMap());
  };
}

// The page's answer to one server request: refused at once when there is no service or nothing was sent.
template <class Send>
void askServer(MyVelmora::VoiceServers* servers, const Callback<uint32_t, PropertyMap>& done, Send&& send) {
  if (servers == nullptr) {
    done(kCurrentlyNotPossible, PropertyMap());
    return;
  }
  // `serverAnswer` copies `done`, so it is still usable here for the refusal. `send` runs before
  // this function returns, which lets the callers' lambdas capture their parameters by reference.
  if (!send(*servers, serverAnswer(done))) done(kNotSent, PropertyMap());
}

// A null at any step gives null, so callers need one check only.
MyVelmora::VoiceServers* voiceServersOf(VLBindingBrowser* binding) {
  MyVelmora* services = binding != nullptr ? binding->myVelmora() : nullptr;
  return services != nullptr ? services->voice_servers() : nullptr;
}

}  // namespace

// Does not use `askServer`, since the service answers with a list: the servers are folded into one
// map under "servers". An account without servers gets error 0 and an empty list there, while a
// failure gives a map without that key.
void VLBindingBrowserAccount::list_voice_servers(Callback<uint32_t, PropertyMap> done) {
  auto* servers = voiceServersOf(m_binding);
  if (servers == nullptr) {
    done(kCurrentlyNotPossible, PropertyMap());
    return;
  }
  const bool sent = servers->list_spawned_voice_servers(
      [done](uint32_t error, const std::vector<provisioning::Voice_Server_Data>& list) {
        if (error != 0) {
          done(error, PropertyMap());
          return;
        }
        std::vector<PropertyMap> entries;
        entries.reserve(list.size());
        for (const auto& server : list) {
          // Host and port become one text: hostname "host" with port 5000 gives "host:5000".
          entries.push_back(PropertyMap{{"server_uid", server.unique_identifier},
                                        {"server_address", server.hostname + ":" + std::to_string(server.port)}});
        }
        PropertyMap map;
        map["servers"] = std::move(entries);
        done(0, map);
      });
  if (!sent) done(kNotSent, PropertyMap());
}

void VLBindingBrowserAccount::spawn_voice_server(std::string name, uint16_t max_clients, std::string location,
                                                 Callback<uint32_t, PropertyMap> done) {
  askServer(voiceServersOf(m_binding), done, [&](MyVelmora::VoiceServers& s, provisioning::Server_Callback answer) {
    return s.spawn_voice_server(name, max_clients, location, std::move(answer));
  });
}

// The result is the error number alone, so the two immediate refusals are written out here instead
// of going through `askServer`, which answers with a map.
void VLBindingBrowserAccount::delete_voice_server(std::string uuid, Callback<uint32_t> done) {
  auto* servers = voiceServersOf(m_binding);
  if (servers == nullptr) {
    done(kCurrentlyNotPossible);
    return;
  }
  if (!servers->delete_spawned_voice_server(uuid, [done](uint32_t error) { done(error); })) done(kNotSent);
}

void VLBindingBrowserAccount::start_voice_server(std::string uuid, Callback<uint32_t, PropertyMap> done) {
  askServer(voiceServersOf(m_binding), done, [&](MyVelmora::VoiceServers& s, provisioning::Server_Callback answer) {
    return s.start_voice_server(uuid, std::move(answer));
  });
}

void VLBindingBrowserAccount::stop_voice_server(std::string uuid, Callback<uint32_t, PropertyMap> done) {
  askServer(voiceServersOf(m_binding), done, [&](MyVelmora::VoiceServers& s, provisioning::Server_Callback answer) {
    return s.stop_voice_server(uuid, std::move(answer));
  });
}

// Unlike the list, this answers with the full map `voiceServerToPropertyMap` makes of one server.
void VLBindingBrowserAccount::get_voice_server_status(std::string uuid, Callback<uint32_t, PropertyMap> done) {
  askServer(voiceServersOf(m_binding), done, [&](MyVelmora::VoiceServers& s, provisioning::Server_Callback answer) {
    return s.get_voice_server_status(uuid, std::move(answer));
  });
}

}  // namespace com::velmora::client::ui
