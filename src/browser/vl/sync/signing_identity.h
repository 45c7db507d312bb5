// The account identity in the form that signs a proof: the Base64 of the identity record with the creation
// time as the account service signed it and the user's private key open. The voice library reads it to prove
// the account to a server (a connect's clientinit, an identity update) and takes the key out for that one
// proof. The form kept for storage and handed to the page and the chat (get_myvl_id: creation time in storage
// form, no private key) is plain text; this one is its own type, made only by the account side, so neither
// can be handed where the other is needed. It cannot be copied and wipes its text when it goes.
#pragma once

#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_enums.h"

namespace com::velmora::client::ui::sync {

class Signing_Identity {
 public:
  enum class State {
    none,        // no account signed in, or the account has no identity yet: nothing to prove
    ready,       // the text below
    unreadable,  // the account has an identity that cannot sign now (obstacle() says why): it proves nothing
  };
  using Obstacle = ::com::velmora::account::Signing_Obstacle;

  Signing_Identity() = default;
  // Takes the text over (`ready`; an empty text is `none`).
  explicit Signing_Identity(std::string text);
  // An identity that cannot sign now, for the reason given (none counts as damaged).
  static Signing_Identity unreadable(Obstacle why = Obstacle::damaged);

  Signing_Identity(Signing_Identity&& other) noexcept;
  Signing_Identity& operator=(Signing_Identity&& other) noexcept;
  Signing_Identity(const Signing_Identity&) = delete;
  Signing_Identity& operator=(const Signing_Identity&) = delete;
  ~Signing_Identity();

  State state() const { return m_state; }
  bool ready() const { return m_state == State::ready; }
  // Why it cannot sign; none unless unreadable.
  Obstacle obstacle() const { return m_obstacle; }
  // The text to hand to the voice library; empty unless ready.
  const std::string& text() const { return m_text; }

 private:
  void wipe();

  State m_state = State::none;
  Obstacle m_obstacle = Obstacle::none;
  std::string m_text;
};

}  // namespace com::velmora::client::ui::sync
