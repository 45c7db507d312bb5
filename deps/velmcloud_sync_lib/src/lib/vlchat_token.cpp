// The signed identifier-list token: the account service signs the chat identifier tags the account may use,
// over the tags, the token's time stamp and the account's velmora id, with a certificate chain to the built-in
// root. The client keeps its own token in the account data and checks tokens shown to it.
#include <algorithm>

#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_lib/src/lib/vlchat_core.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/keychain/key_chain_ptr.h"
#include "velmcrypto/src/keychain/result_codes.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::cloud {

namespace {

// A stored token is handed out only while it stays valid this much longer.
constexpr uint64_t kTokenReserveSeconds = 72 * 3600;

std::string token_text(const chat_pb::MatrixIdentifierToken& token)
{
    return sync::encryption::to_base64(token.SerializeAsString());
}

}  // namespace

bool check_identifier_token(const chat_pb::MatrixIdentifierToken& token, const std::string& identity,
                            uint64_t reference_time)
{
    using namespace com::velmora3::vl3cert;
    const std::string& chain_bytes = token.sign_certificate();
    int code = 0;
    const Key_Chain_Ptr chain = Key_Chain_Ptr::parse(
        built_in_root(), reinterpret_cast<const uint8_t*>(chain_bytes.data()),
        static_cast<uint32_t>(chain_bytes.size()), code);
    if (code != OK || !chain)
        return false;
    uint32_t count = 0;
    if (chain.count(count) != OK || count == 0)
        return false;
    Certificate_Ref last_certificate;
    if (chain.at_from_end(0, last_certificate) != OK ||
        last_certificate.check_validity(reference_time, 0, 0) != OK)
        return false;
    Public_Key key;
    if (chain.last_derived_key(built_in_root(), key) != OK || key.empty())
        return false;

    std::string message = token.has_tags() ? token.tags().SerializeAsString() : std::string();
    const uint64_t stamp = token.timestamp();
    for (int shift = 56; shift >= 0; shift -= 8)
        message.push_back(static_cast<char>((stamp >> shift) & 0xff));
    message += identity;

    const std::string& signature = token.signature();
    if (signature.size() != 64)
        return false;
    return com::velmora3::ed25519::verify_signature(reinterpret_cast<const uint8_t*>(signature.data()),
                                     reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                     key.key.data) == 0;
}

void VLChat_Service::Core::identifier_token(std::function<void(const std::string&)> done, bool retried)
{
    account::Account_Data& data = account->account_data();
    std::string identity;
    data.my_velmora_id(identity);
    chat_pb::MatrixIdentifierToken stored;
    if (data.identifier_token(stored) == account::Account_Error::no_error && !stored.signature().empty() &&
        check_identifier_token(stored, identity, static_cast<uint64_t>(now_seconds()) + kTokenReserveSeconds)) {
        done(token_text(stored));
        return;
    }
    Chat_Call<chat_pb::AuthenticatedUser, chat_pb::SignedAllowedIdentifier, std::string> call;
    call.name = "get identifier list token";
    call.send = &myvelmora::sync::ICloud_Sync::chat_request_signed_allowed_identifier_list;
    call.lines = Chat_Lines::token;
    call.on_drop = std::string();
    call.success = [account = account](const chat_pb::SignedAllowedIdentifier& reply) {
        account::Account_Data& data = account->account_data();
        std::string identity;
        data.my_velmora_id(identity);
        if (!check_identifier_token(reply.token(), identity, static_cast<uint64_t>(now_seconds()))) {
            chat_log("failed to get allowed identifier token - invalid token");
            return std::string();
        }
        data.set_identifier_token(reply.token());
        return token_text(reply.token());
    };
    if (!retried)
        call.repeat = [self = weak_self.lock(), done] { self->identifier_token(done, true); };
    call.done = std::move(done);
    run(weak_self.lock(), std::move(call));
}

bool VLChat_Service::verify_identifier_token(const std::string& identity, const std::string& tag,
                                             const std::string& token)
{
    const std::string token_bytes = sync::encryption::from_base64(token);
    chat_pb::MatrixIdentifierToken parsed;
    if (token_bytes.empty() || !parsed.ParseFromString(token_bytes))
        return false;
    if (!check_identifier_token(parsed, sync::encryption::from_base64(identity), static_cast<uint64_t>(now_seconds())))
        return false;
    const auto& tags = parsed.tags().tag();
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

}  // namespace com::velmora::cloud
