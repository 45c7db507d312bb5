/*
 * Keeps the signing text with one owner: a move takes state, obstacle and text together and leaves
 * the source at `none`, and the text is wiped before it is replaced or destroyed.
 */
#include "sync/signing_identity.h"

#include <openssl/crypto.h>

#include <utility>

namespace com::velmora::client::ui::sync {

// m_state is declared before m_text, so `text` is tested before it is moved away.
Signing_Identity::Signing_Identity(std::string text)
    : m_state(text.empty() ? State::none : State::ready), m_text(std::move(text)) {}

Signing_Identity Signing_Identity::unreadable(Obstacle why) {
  Signing_Identity identity;
  identity.m_state = State::unreadable;
  identity.m_obstacle = why == Obstacle::none ? Obstacle::damaged : why;
  return identity;
}

Signing_Identity::Signing_Identity(Signing_Identity&& other) noexcept
    : m_state(std::exchange(other.m_state, State::none)),
      m_obstacle(std::exchange(other.m_obstacle, Obstacle::none)),
      m_text(std::move(other.m_text)) {
  other.wipe();
}

Signing_Identity& Signing_Identity::operator=(Signing_Identity&& other) noexcept {
  if (this != &other) {
    // Must precede the move below, which would otherwise release the old text unwiped.
    wipe();
    m_state = std::exchange(other.m_state, State::none);
    m_obstacle = std::exchange(other.m_obstacle, Obstacle::none);
    m_text = std::move(other.m_text);
    other.wipe();
  }
  return *this;
}

Signing_Identity::~Signing_Identity() { wipe(); }

void Signing_Identity::wipe() {
  // Must run before clear(), which sets the size to 0. Unlike a plain memset, OPENSSL_cleanse is
  // not optimised away.
  if (!m_text.empty()) OPENSSL_cleanse(m_text.data(), m_text.size());
  m_text.clear();
}

}  // namespace com::velmora::client::ui::sync
