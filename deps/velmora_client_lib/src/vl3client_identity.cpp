// Identity functions of the plain interface: create, improve, stop an improvement, level, unique identifier
// and its letter form.
#include "velmora_client_lib/src/clientlib_identity.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/identity_security_level.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

// Null, empty and unreadable text all come back as no value, so the functions below need one test
// and answer ERROR_client_could_not_validate_identity for each of these.
std::optional<Parsed_Identity> parseArgument(const char* identity)
{
    if (identity == nullptr || *identity == '\0') return std::nullopt;
    return parse_identity(identity);
}

}  // namespace

extern "C" {

// The new identity is a fresh key pair plus a counter searched upwards from 1 against the public
// key's text. The text handed out is built from the private key, so whoever holds it holds the
// identity.
uint32_t vl3client_createIdentity(char** result)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    // Unlike the other functions here, this one uses the instance itself: its random number source
    // feeds the key generation.
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    EccKeyPair key;
    key.create(library->get_random_number_wrapper().get());
    // A stop request meant for an improvement must not cut this search short: an identity below the level
    // every connection needs would be refused at connect.
    const uint64_t counter = find_security_level_counter(key.public_key_text(), 1, kConnectSecurityLevel);
    const std::optional<std::string> text = format_identity(key.private_key_text(), counter);
    if (!text) return ERROR_client_could_not_validate_identity;
    *result = hand_out_text(*text);
    return ERROR_ok;
}

// The key stays the same and only the counter changes, so the improved identity keeps its unique
// identifier. The search starts from the counter already reached, which keeps earlier work.
uint32_t vl3client_improveIdentity(const char* identity, int32_t level, char** result)
{
    if (checked_instance(std::nullopt) == nullptr) return ERROR_clientlibrary_not_initialised;
    std::optional<Parsed_Identity> parsed = parseArgument(identity);
    if (!parsed) return ERROR_client_could_not_validate_identity;
    // Targets above 128 count as 128.
    const uint64_t counter = improve_security_level(parsed->key->public_key_text(), parsed->counter, level);
    const std::optional<std::string> text = format_identity(parsed->key->private_key_text(), counter);
    if (!text) return ERROR_client_could_not_validate_identity;
    *result = hand_out_text(*text);
    return ERROR_ok;
}

uint32_t vl3client_abortImproveIdentity(void)
{
    if (checked_instance(std::nullopt) == nullptr) return ERROR_clientlibrary_not_initialised;
    // The request names no identity, so a caller cannot choose which running improvement it ends.
    stop_security_level_search();
    return ERROR_ok;
}

uint32_t vl3client_getIdentityQuality(const char* identity, int32_t* result)
{
    if (checked_instance(std::nullopt) == nullptr) return ERROR_clientlibrary_not_initialised;
    const std::optional<Parsed_Identity> parsed = parseArgument(identity);
    if (!parsed) return ERROR_client_could_not_validate_identity;
    *result = identity_level(*parsed->key, parsed->counter);
    return ERROR_ok;
}

// Works without an initialised library, since it only reads the text. The counter plays no part:
// identities that differ only in their counter give the same identifier.
uint32_t vl3client_identityToUniqueIdentifier(const char* identity, char** result)
{
    const std::optional<Parsed_Identity> parsed = parseArgument(identity);
    if (!parsed) return ERROR_client_could_not_validate_identity;
    *result = hand_out_text(unique_identifier_of(*parsed->key));
    return ERROR_ok;
}

uint32_t vl3client_uniqueIdentifierToLetters(const char* uniqueIdentifier, char** result)
{
    int32_t error = ERROR_ok;
    const std::string letters = unique_id_to_letters(text_or_empty(uniqueIdentifier), error);
    // The converter's own error code is dropped; the caller sees ERROR_parameter_convert for every
    // failure.
    if (error != ERROR_ok) return ERROR_parameter_convert;
    *result = hand_out_text(letters);
    return ERROR_ok;
}

}  // extern "C"
