// The page's view of clients: one client's property map, the list of a channel's or the server's clients, and
// the process-wide verifier that decides whether another client's user tag may be shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/variant_type.h"

namespace com::velmora::client::ui::clientlib {

// One key per exposed client property whose read succeeds (a failed read leaves its key out). Empty while the
// connection has no own client id. Another client's "userTag" is shown only when the verifier accepts it.
PropertyMap buildClientInfo(uint64_t connectionId, uint16_t clientId);

// The clients of a channel (or, for channel 0, of the server with each one's "channelId"): entries {"id",
// ["channelId",] "properties"}, the own client first, the others in the library's order. Empty while the
// connection has no own client id or when the library's list fails.
std::vector<PropertyMap> buildClientList(uint64_t connectionId, uint64_t channelId);

// Checks other clients' user tags with the account side; disabled (every tag refused) until the binding enables
// it. Created on first use, kept until the process ends.
class UserTagVerifier {
 public:
  using Verify = std::function<bool(const std::string& accountId, const std::string& tag, const std::string& token)>;

  static std::shared_ptr<UserTagVerifier> instance();

  // Stores the function, then enables; answers whether it was enabled before.
  bool enable(Verify verify);
  // Answers whether it was enabled; the function stays.
  bool disable();
  bool isEnabled() const;
  // False while disabled; otherwise the function's answer (std::bad_function_call without one).
  bool verify(const std::string& accountId, const std::string& tag, const std::string& token) const;

 private:
  std::atomic<bool> m_enabled{false};
  Verify m_verify;
};

}  // namespace com::velmora::client::ui::clientlib
