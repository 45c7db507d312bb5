// Identity texts as a host or a settings file hands them in: any text is either refused or read back to a key
// and counter that format to a text which reads back to the same key and counter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora_client_lib/src/clientlib_identity.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"

using namespace com::velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = (register_crypto_descriptors(), true);
    (void)registered;
    const auto parsed = clientlib::parse_identity(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    clientlib::identity_level(*parsed->key, parsed->counter);
    clientlib::unique_identifier_of(*parsed->key);
    const auto text = clientlib::format_identity(parsed->key->private_key_text(), parsed->counter);
    if (!text) return 0;
    const auto again = clientlib::parse_identity(*text);
    if (!again || again->counter != parsed->counter ||
        again->key->private_key_text() != parsed->key->private_key_text()) {
        std::abort();
    }
    return 0;
}
