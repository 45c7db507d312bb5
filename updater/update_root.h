// The root key that every patch certificate must lead to. It is a setting (the client's and the patch
// program's "--update-root-key=<64 hexadecimal digits>"); no production key is built in, and while the
// shipped placeholder is in place no patch is accepted.
#pragma once

#include <string>

namespace com::velmora::updater {

inline constexpr char kUpdateRootKeySwitch[] = "update-root-key";

// Makes the Ed25519 public key of 64 hexadecimal digits (either case) the update root. False, changing
// nothing, for any other text.
bool set_update_root_key(const std::string& hex);

// True once a root other than the placeholder is set.
bool update_root_configured();

}  // namespace com::velmora::updater
