// Channel edits (the icon as the channel's "i_icon_id" permission), moves, descriptions, password checks, and the
// channel passwords a connection remembers. Every request is registered under its return code before it is
// sent: an answer the library's thread completes at once cannot come before its continuation is there.
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include "api/channel_domain.h"
#include "api/connection_lookup.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/channel_info.h"
#include "voice_bridge/number_text.h"

namespace com::velmora::client::ui {
namespace {

constexpr size_t kChannelOrder = 8;
constexpr char kIconKey[] = "iconId";
constexpr char kIconPermission[] = "i_icon_id";

// The icon id of a number of any width (its low 32 bits) or of a double (truncated toward zero; one outside
// the signed 32-bit range gives its smallest value); nothing for a value of another kind, which is then set
// like any other property.
std::optional<int32_t> iconIdOf(const VariantType& value) {
  return std::visit(
      [](const auto& v) -> std::optional<int32_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          const double truncated = std::trunc(v);
          if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) {
            return std::numeric_limits<int32_t>::min();
          }
          return static_cast<int32_t>(truncated);
        } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          return static_cast<int32_t>(static_cast<uint32_t>(v));
        } else {
          return std::nullopt;
        }
      },
      value.base());
}

}  // namespace

void VLBindingBrowserChannel::setChannelProperties(uint64_t connectionId, std::string channelId,
                                                   PropertyMap properties, Callback<PropertyMap> done) {
  // A text that is no number edits channel 0, the channel being prepared for creation.
  const uint64_t channel = readChannelId(channelId).first;
  const auto icon = properties.find(kIconKey);
  if (icon != properties.end()) {
    if (const std::optional<int32_t> iconId = iconIdOf(icon->second)) {
      withConnection(m_core->GetConnectionStore(), "setIconId", connectionId, [&](Connection& record) {
        const auto permission = record.getPermissionStore().findPermissionId(kIconPermission);
        if (!permission.first) return;
        const int32_t permissionId = static_cast<int32_t>(permission.second);
        // The server's answer is not awaited: the page learns of the icon by the channel's update.
        if (*iconId != 0) {
          vl3client_channelAddPerm(connectionId, channel, &permissionId, &*iconId, 1, nullptr);
        } else {
          vl3client_channelDelPerm(connectionId, channel, &permissionId, 1, nullptr);
        }
      });
      properties.erase(icon);
    }
  }
  done(clientlib::applyChannelProperties(connectionId, channel, properties));
}

void VLBindingBrowserChannel::flushChannelUpdates(uint64_t connectionId, std::string channelId,
                                                  Callback<uint32_t> done) {
  const auto channel = readChannelId(channelId);
  if (!channel.second) {
    done(kErrorConvert);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_flushChannelUpdates(connectionId, channel.first, code); });
}

void VLBindingBrowserChannel::moveChannel(uint64_t connectionId, std::string channelId, std::string newParentId,
                                          std::string order, Callback<uint32_t> done) {
  const uint64_t channel = readChannelId(channelId).first;
  const std::optional<uint64_t> parent = clientlib::leadingUnsigned(newParentId);
  const std::optional<uint64_t> position = clientlib::leadingUnsigned(order);
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) -> uint32_t {
                       if (!parent || !position) return kErrorConvert;
                       uint64_t currentParent = 0;
                       uint32_t error = vl3client_getParentChannelOfChannel(connectionId, channel, &currentParent);
                       if (error != 0) return error;
                       if (currentParent != *parent) {
                         return vl3client_channelMove(connectionId, channel, *parent, *position, code);
                       }
                       // Among its siblings: the order goes out with the channel's edit (and whatever else
                       // was set for the channel and not yet sent).
                       error = vl3client_setChannelVariableAsUInt64(connectionId, channel, kChannelOrder, *position);
                       if (error != 0) return error;
                       return vl3client_flushChannelUpdates(connectionId, channel, code);
                     });
}

void VLBindingBrowserChannel::requestChannelDescription(uint64_t connectionId, std::string channelId,
                                                        Callback<uint32_t> done) {
  const uint64_t channel = readChannelId(channelId).first;
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) { return vl3client_channelGetDescription(connectionId, channel, code); });
}

void VLBindingBrowserChannel::validateChannelPassword(uint64_t connectionId, std::string channelId,
                                                      std::string password, Callback<uint32_t> done) {
  const auto channel = readChannelId(channelId);
  if (!channel.second) {
    done(kErrorConvert);
    return;
  }
  sendWithReturnCode(m_core->getReturnCodeManager(), connectionId, answerError(std::move(done)),
                     [&](const char* code) {
                       return vl3client_verifyChannelPassword(connectionId, channel.first, password.c_str(), code);
                     });
}

// ---- remembered channel passwords ----

void VLBindingBrowserChannel::updateCachedPassword(uint64_t connectionId, uint64_t channelId,
                                                   const std::string& password) {
  withConnection(m_core->GetConnectionStore(), "updateCachedPassword", connectionId,
                 [&](Connection& record) { record.setCachedPassword(channelId, password); });
}

void VLBindingBrowserChannel::removeCachedPassword(uint64_t connectionId, uint64_t channelId) {
  withConnection(m_core->GetConnectionStore(), "removeCachedPassword", connectionId,
                 [&](Connection& record) { record.removeCachedPassword(channelId); });
}

}  // namespace com::velmora::client::ui
