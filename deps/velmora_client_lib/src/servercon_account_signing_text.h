// The user's account identity in the form that proves the account to a server, as a host hands it to a
// connection start or an identity update: the Base64 of the account schema's identity record with the user's
// private key open. It travels in this type alone from the host's call to the reading that makes the proof,
// never through a property, a report or a log; it cannot be copied and wipes its text when it goes, on every
// road (a start refused or failed as much as one that proves it).
#pragma once

#include <string>

namespace com::velmora {

class Account_Signing_Text {
public:
    Account_Signing_Text() = default;
    // A copy of the host's text; null or empty is no identity (nothing to prove).
    static Account_Signing_Text copy_of(const char* text);

    Account_Signing_Text(Account_Signing_Text&& other) noexcept;
    Account_Signing_Text& operator=(Account_Signing_Text&& other) noexcept;
    Account_Signing_Text(const Account_Signing_Text&) = delete;
    Account_Signing_Text& operator=(const Account_Signing_Text&) = delete;
    ~Account_Signing_Text();

    bool empty() const { return m_text.empty(); }
    // The text, for the one reading that makes the record of the proof.
    const std::string& text() const { return m_text; }
    // Overwrites the text and leaves the identity empty.
    void wipe();

private:
    std::string m_text;
};

}  // namespace com::velmora
