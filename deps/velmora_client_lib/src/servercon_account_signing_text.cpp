/*
 * Keeps the identity text in one string and overwrites its buffer whenever the text is replaced,
 * moved away or destroyed: both move operations and the destructor go through wipe().
 */
#include "velmora_client_lib/src/servercon_account_signing_text.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace com::velmora {

Account_Signing_Text Account_Signing_Text::copy_of(const char* text)
{
    Account_Signing_Text out;
    if (text != nullptr) out.m_text.assign(text, std::strlen(text));
    return out;
}

Account_Signing_Text::Account_Signing_Text(Account_Signing_Text&& other) noexcept : m_text(std::move(other.m_text))
{
    other.wipe();
}

Account_Signing_Text& Account_Signing_Text::operator=(Account_Signing_Text&& other) noexcept
{
    if (this != &other) {
        // The old text must go first: the move below may free its buffer with the bytes still in
        // it.
        wipe();
        m_text = std::move(other.m_text);
        other.wipe();
    }
    return *this;
}

Account_Signing_Text::~Account_Signing_Text() { wipe(); }

void Account_Signing_Text::wipe()
{
    // The whole buffer: a short text moved away leaves its bytes in the string's own storage.
    m_text.resize(m_text.capacity());
    // A plain memset could be dropped as a dead store.
    OPENSSL_cleanse(m_text.data(), m_text.size());
    m_text.clear();
}

}  // namespace com::velmora
