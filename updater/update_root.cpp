#include "updater/update_root.h"

#include "velmcrypto/src/keychain/built_in_roots.h"

namespace com::velmora::updater {

bool set_update_root_key(const std::string& hex) {
    if (hex.size() != 64) return false;
    com::velmora3::ed25519::Public_Key_t key{};
    for (size_t i = 0; i < 64; ++i) {
        const char c = hex[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return false;
        key.data[i / 2] = static_cast<uint8_t>(key.data[i / 2] * 16 + digit);
    }
    com::velmora3::vl3cert::set_updater_root_key(key);
    return true;
}

bool update_root_configured() { return !com::velmora3::vl3cert::updater_root_is_shipped(); }

}  // namespace com::velmora::updater
