// Administrative requests of the plain interface, one command each: offline messages, integrations and the
// account identity, the client database, temporary passwords, the server log, raw commands, object-store
// files, password checks, bans, complaints, query logins, server and channel groups, permissions and
// privilege keys. Texts are escaped, numbers decimal, list entries one parameter group each; a text that must
// be given, an array that must hold `count` entries or a byte length that is negative is refused with 1538.
#include <string>
#include <string_view>
#include <vector>

#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/parameterparser.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

// Selects the handler call that request() ends with: low goes through sendCommandLow, normal
// through sendCommand. The offline-message requests and the log view use low; the other requests
// keep the default.
enum class Stream { normal, low };

// The frame of a request: initialisation (1801), connection (1799), argument check (1538), then the command
// built by `build(command, handler)` goes out on its stream with the caller's return code.
template <class Build>
uint32_t request(uint64_t connectionId, bool argumentsGiven, const char* returnCode, Build&& build,
                 Stream stream = Stream::normal)
{
    // The lambda runs only once the connection has been resolved, so a call with both an unknown
    // connection and a missing argument reports the connection. The lambda's result becomes the
    // result of the whole request, which is why the builders may capture the caller's parameters
    // by reference.
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // This check is what lets a builder dereference its pointers without testing them again.
        // The flag must therefore cover each pointer that the builder reads unconditionally.
        if (!argumentsGiven) return ERROR_parameter_invalid;
        // The builder starts without a command word, so each `build` has to call reset(word)
        // before it adds parameters.
        CommandBuilder command;
        build(command, handler);
        if (stream == Stream::low) return handler.sendCommandLow(command, returnCode);
        return handler.sendCommand(command, returnCode, nullptr, false, false);
    });
}

void addText(CommandBuilder& command, std::string_view key, const char* value)
{
    // A std::string_view must not be constructed from a null pointer, so null becomes an empty
    // view here. Where a missing text has to be refused, that happens earlier, through given() or
    // the flag passed to request(). The last argument asks for escaping.
    command.addParam(key, value != nullptr ? std::string_view(value) : std::string_view(), true);
}

void addBytes(CommandBuilder& command, std::string_view key, const char* data, int32_t length)
{
    // The length decides where the value ends, not a terminator, so zero bytes inside the data are
    // kept. Null data or a length of 0 or less yields the empty value; negative lengths have
    // already been refused by bytesGiven at the callers.
    const std::string_view value = data != nullptr && length > 0 ? std::string_view(data, static_cast<size_t>(length))
                                                                 : std::string_view();
    command.addParam(key, value, true);
}

// ---- The table a request is written by ----
// Most requests are a command word and a row of fields, each a number or a text that must be given (else the
// request is refused with 1538): a request names its word and its fields, sendRequest writes and sends them.
template <class Number>
struct Number_Field {
    // Kept as a pointer and not copied, so the key text has to live until the request is sent.
    // Callers pass string literals.
    const char* key;
    // Held in the caller's own type, so addParam is chosen for that type: a uint64_t id keeps its
    // full width, while a value from low16 is written as a uint16_t.
    Number value;
    // A number cannot be missing, so 0 is sent like any other value. The method exists so that
    // sendOn can ask number and text fields the same question.
    bool given() const { return true; }
    void write(CommandBuilder& c) const { c.addParam(key, value); }
};
// A text that the request cannot do without. The pointer is borrowed from the caller for the
// length of the call.
struct Text_Field {
    const char* key;
    const char* value;
    // Only null counts as missing. An empty text passes and goes out as a key with an empty value.
    bool given() const { return value != nullptr; }
    void write(CommandBuilder& c) const { addText(c, key, value); }
};

// Deduces the field type from the argument, so number("type", low16(type)) gives a
// Number_Field<uint16_t> without the caller spelling it out.
template <class Number>
Number_Field<Number> number(const char* key, Number value) { return {key, value}; }
Text_Field text(const char* key, const char* value) { return {key, value}; }

template <class... Fields>
uint32_t sendOn(Stream stream, uint64_t connectionId, const char* returnCode, const char* word, const Fields&... fields)
{
    // The && fold asks all fields before anything is built, so one null text refuses the whole
    // request and nothing is sent. The comma fold in the builder then writes the fields from left
    // to right, so the order of arguments in a call is the order of parameters in the command.
    return request(
        connectionId, (fields.given() && ...), returnCode,
        [&](CommandBuilder& c, auto&) {
            c.reset(word);
            (fields.write(c), ...);
        },
        stream);
}

template <class... Fields>
uint32_t sendRequest(uint64_t connectionId, const char* returnCode, const char* word, const Fields&... fields)
{
    return sendOn(Stream::normal, connectionId, returnCode, word, fields...);
}

// The same on the low-priority stream.
template <class... Fields>
uint32_t sendLowRequest(uint64_t connectionId, const char* returnCode, const char* word, const Fields&... fields)
{
    return sendOn(Stream::low, connectionId, returnCode, word, fields...);
}

// A parameter-less request.
uint32_t bare(uint64_t connectionId, const char* word, const char* returnCode, Stream stream = Stream::normal)
{
    // With no fields, the && fold in sendOn is true and the comma fold does nothing, so just the
    // command word goes out.
    return sendOn(stream, connectionId, returnCode, word);
}

// Types and flags go out as their low 16 bits; yes/no entries as 1 or 0.
uint16_t low16(int32_t value) { return static_cast<uint16_t>(value); }
// Tests the whole value before narrowing it: yesNo(65536) is 1, whereas low16(65536) is 0. Use
// this one for flags where any non-zero input means yes.
uint16_t yesNo(int32_t value) { return value != 0 ? 1 : 0; }

// Null arrays are refused only when entries are asked for.
bool arraysGiven(int32_t count, std::initializer_list<const void*> arrays)
{
    // A count of 0 or below passes even with null arrays, because addGroups then never enters its
    // loop and no array is read. Such a request still goes out, with its fixed parameters only.
    if (count <= 0) return true;
    // Looks at the array pointers, not at their entries. Where the entries are pointers
    // themselves, as with object keys or client identifiers, the caller has to check each entry as
    // well.
    for (const void* array : arrays)
        if (array == nullptr) return false;
    return true;
}

// Byte strings come with a signed length; null with length 0 is the empty value.
bool bytesGiven(const char* data, int32_t length) { return length == 0 || (length > 0 && data != nullptr); }

// One group per permission entry; the first shares the group of the fixed parameters.
template <class Write>
void addGroups(CommandBuilder& command, int32_t count, Write&& write)
{
    // The fixed parameters have to be in the command before this loop starts, since entry 0 joins
    // their group. nextGroup follows each entry, the last included, so a parameter added after the
    // loop would no longer belong to the last entry.
    for (int32_t i = 0; i < count; ++i) {
        write(i);
        command.nextGroup();
    }
}

// A request with one number parameter.
template <class Number>
uint32_t oneNumber(uint64_t connectionId, const char* word, const char* key, Number value, const char* returnCode,
                   Stream stream = Stream::normal)
{
    // The number keeps its type on the way to the builder. The return code comes last here but
    // near the front in sendOn; both it and the word are plain char pointers, so the compiler
    // would not notice a swap.
    return sendOn(stream, connectionId, returnCode, word, number(key, value));
}

// Server and channel groups share their shapes; only the words and the id keys differ.
uint32_t groupCopy(uint64_t connectionId, const char* word, const char* sourceKey, const char* targetKey,
                   const char* name, int32_t type, uint64_t sourceGroupId, uint64_t targetGroupId,
                   const char* returnCode)
{
    // The name is the one argument that can cause a refusal. Both group ids are sent as given, a
    // target of 0 included, and only the type is cut to 16 bits.
    return sendRequest(connectionId, returnCode, word, text("name", name), number(sourceKey, sourceGroupId),
                       number(targetKey, targetGroupId), number("type", low16(type)));
}

// A null name is refused by the text field, while an empty name is sent on for the server to
// judge.
uint32_t groupAdd(uint64_t connectionId, const char* word, const char* name, int32_t type, const char* returnCode)
{
    return sendRequest(connectionId, returnCode, word, text("name", name), number("type", low16(type)));
}

// force is narrowed but not turned into 1 or 0: a caller passing 2 sends 2.
uint32_t groupDel(uint64_t connectionId, const char* word, const char* idKey, uint64_t groupId, int32_t force,
                  const char* returnCode)
{
    return sendRequest(connectionId, returnCode, word, number(idKey, groupId), number("force", low16(force)));
}

// Works for either kind of group; the word and the id key have to come from the same kind, such as
// "servergrouprename" with "sgid".
uint32_t groupRename(uint64_t connectionId, const char* word, const char* idKey, uint64_t groupId, const char* name,
                     const char* returnCode)
{
    return sendRequest(connectionId, returnCode, word, number(idKey, groupId), text("name", name));
}

// Permission ids alone, or ids with their values, a group each.
void addPermissionIds(CommandBuilder& c, int32_t count, const int32_t* ids)
{
    // Reads ids[0] to ids[count - 1] unchecked, so callers first pass the same array and count
    // through arraysGiven.
    addGroups(c, count, [&](int32_t i) { c.addParam("permid", ids[i]); });
}

void addPermissionValues(CommandBuilder& c, int32_t count, const int32_t* ids, const int32_t* values)
{
    // The two arrays run in parallel: entry i of one belongs to entry i of the other. Both
    // parameters are written before nextGroup, which keeps an id and its value in one group. With
    // ids {10, 11} and values {75, 0}, the first group ends in permid=10 permvalue=75 and the
    // second holds permid=11 permvalue=0.
    addGroups(c, count, [&](int32_t i) {
        c.addParam("permid", ids[i]);
        c.addParam("permvalue", values[i]);
    });
}

// Pages of the client database and of the ban list: start and duration only when set, "-count" always.
void addPage(CommandBuilder& c, uint64_t start, int32_t duration)
{
    // A start of 0 is left out, as is a duration of 0. Start 0 with duration 25 gives duration=25
    // -count, and start 50 with duration 25 gives start=50 duration=25 -count.
    if (start != 0) c.addParam("start", start);
    if (duration != 0) c.addParam("duration", low16(duration));
    c.addToken("-count");
}

// The ban's length and reason, each only when given.
void addBanTerms(CommandBuilder& c, uint64_t timeInSeconds, const char* reason)
{
    // With a time of 0 no time parameter is sent at all. A reason is dropped only when it is null;
    // an empty one is still written as an empty banreason.
    if (timeInSeconds != 0) c.addParam("time", timeInSeconds);
    if (reason != nullptr) addText(c, "banreason", reason);
}

bool isKeyByte(char c)
{
    // The ranges are spelled out so that the answer does not depend on the locale, and so that
    // bytes above 127 are refused whether char is signed or not. Separators such as a space, '='
    // or '|' fail too, as does '-', which rebuildRawCommand treats separately.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isPlainKey(std::string_view key)
{
    // Without this test the loop below would have nothing to object to and an empty key would
    // count as plain.
    if (key.empty()) return false;
    for (char c : key)
        if (!isKeyByte(c)) return false;
    return true;
}

// A host's command text, read as command syntax and written anew: the same text for a well-formed one. Empty
// when a key is neither a plain key nor a bare "-" option, or names the library's own "return_code".
std::string rebuildRawCommand(const std::string& text)
{
    ParameterParser parser;
    // An empty result stands for refusal throughout this function; the raw-command entry point
    // turns it into ERROR_parameter_invalid. A text that parses to no parameters is refused in the
    // same way.
    if (!parser.parse(text) || parser.paramCount() == 0) return {};
    CommandBuilder command;
    const auto& groups = parser.groups();
    for (size_t g = 0; g < groups.size(); ++g) {
        // Called between groups only, so the rebuilt command has as many groups as the parsed one
        // and no extra one at the end.
        if (g != 0) command.nextGroup();
        // The parser keeps all parameters in one flat list, and a group is a range in it:
        // firstParam 3 with paramCount 2 covers the parameters 3 and 4.
        for (uint32_t i = groups[g].firstParam; i < groups[g].firstParam + groups[g].paramCount; ++i) {
            const std::string_view key = parser.keyAt(i);
            const std::string_view escaped = parser.valueViewAt(i);
            // Accepts a dash followed by at least one key byte. "-uid" qualifies, "-" alone is too
            // short, and "--uid" fails because its remainder "-uid" is not a plain key. The size
            // test also keeps key[0] and substr(1) in range.
            const bool option = key.size() > 1 && key[0] == '-' && isPlainKey(key.substr(1));
            // An option may not carry a value, so "-uid" passes and "-uid=5" is refused.
            // "return_code" is refused because the caller's return code reaches sendCommand as a
            // separate argument, and a second one in the text would compete with it. One bad key
            // discards the whole command.
            if (key == "return_code" || !(isPlainKey(key) || (option && escaped.empty()))) return {};
            // Parameters without a value, the command word among them, go back as bare tokens. The
            // others are taken decoded from valueAt and escaped afresh by the builder, so the
            // host's own spelling of a value is never copied through.
            if (escaped.empty()) command.addToken(key);
            else command.addParam(key, parser.valueAt(i), true);
        }
    }
    return command.toString();
}

}  // namespace

extern "C" {

// ---- Offline messages ----------------------------------------------------------------------------------------

uint32_t vl3client_messageAdd(uint64_t connectionId, const char* clientUniqueIdentifier, const char* subject,
                              const char* message, const char* returnCode)
{
    // The recipient is named by unique identifier, not by database id. All three texts must be
    // non-null, though a message or subject may be empty.
    return sendLowRequest(connectionId, returnCode, "messageadd", text("cluid", clientUniqueIdentifier),
                          text("subject", subject), text("message", message));
}

uint32_t vl3client_messageDel(uint64_t connectionId, uint64_t messageId, const char* returnCode)
{
    // The last argument overrides oneNumber's default stream, keeping this request on the
    // low-priority stream like the rest of the message requests.
    return oneNumber(connectionId, "messagedel", "msgid", messageId, returnCode, Stream::low);
}

uint32_t vl3client_messageGet(uint64_t connectionId, uint64_t messageId, const char* returnCode)
{
    return oneNumber(connectionId, "messageget", "msgid", messageId, returnCode, Stream::low);
}

uint32_t vl3client_messageList(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "messagelist", returnCode, Stream::low);
}

uint32_t vl3client_messageUpdateFlag(uint64_t connectionId, uint64_t messageId, int32_t flag, const char* returnCode)
{
    // The flag goes out with its low 16 bits unchanged, so a value of 2 is sent as 2 and not
    // reduced to 1.
    return sendLowRequest(connectionId, returnCode, "messageupdateflag", number("msgid", messageId),
                          number("flag", low16(flag)));
}

// ---- Integrations, file tokens, server figures -------------------------------------------------------------

uint32_t vl3client_integrationAdd(uint64_t connectionId, int32_t type, const char* integrationId,
                                  int32_t integrationIdLength, const char* userInfo, int32_t userInfoLength,
                                  const char* returnCode)
{
    // Checked before everything, the library included.
    if (type < 0 || !bytesGiven(userInfo, userInfoLength) || !bytesGiven(integrationId, integrationIdLength)) {
        // Returned for a negative type, a negative length, or a null pointer with a positive
        // length, for example a null userInfo with length 5. Because this comes before the
        // connection lookup, bad arguments win over a bad connection here, the reverse of
        // integrationDel.
        return ERROR_parameter_invalid;
    }
    // The arguments are already checked, so request() is told that they are given.
    return request(connectionId, true, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("integrationadd");
        c.addParam("type", type);
        addBytes(c, "integrationid", integrationId, integrationIdLength);
        addBytes(c, "userinfo", userInfo, userInfoLength);
    });
}

uint32_t vl3client_integrationDel(uint64_t connectionId, const char* integrationId, int32_t integrationIdLength,
                                  const char* returnCode)
{
    // Passing the check to request() lets the connection errors come first. A null identifier with
    // length 0 is accepted and sent as an empty integrationid.
    return request(connectionId, bytesGiven(integrationId, integrationIdLength), returnCode,
                   [&](CommandBuilder& c, auto&) {
                       c.reset("integrationdel");
                       addBytes(c, "integrationid", integrationId, integrationIdLength);
                   });
}

uint32_t vl3client_integrationList(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "integrationlist", returnCode);
}

uint32_t vl3client_integrationActionAdd(uint64_t connectionId, const char* integrationId, int32_t integrationIdLength,
                                        int32_t responseType, const char* responseValue, uint64_t actionParameter,
                                        const char* returnCode)
{
    // The identifier is a byte string with a length, so it may be null when the length is 0. The
    // response value is a terminated text and has to be non-null, though it may be empty.
    const bool given = bytesGiven(integrationId, integrationIdLength) && responseValue != nullptr;
    return request(connectionId, given, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("integrationactionadd");
        c.addParam("responsetype", responseType);
        // The action is fixed at 1 and the caller cannot choose it; only its parameter, the next
        // value, comes from outside.
        c.addParam("action", uint32_t{1});
        c.addParam("actionparam", actionParameter);
        addBytes(c, "integrationid", integrationId, integrationIdLength);
        addText(c, "responsevalue", responseValue);
    });
}

uint32_t vl3client_integrationActionDel(uint64_t connectionId, uint64_t integrationActionId, const char* returnCode)
{
    return oneNumber(connectionId, "integrationactiondel", "integrationactionid", integrationActionId, returnCode);
}

uint32_t vl3client_integrationActionList(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "integrationactionlist", returnCode);
}

uint32_t vl3client_getChannelFileHttpToken(uint64_t connectionId, uint32_t kind, uint64_t channelId,
                                           const char* channelPassword, const char* returnCode)
{
    // Indexed by `kind`. Slot 0 is only a placeholder: kind 0 takes the channel branch below and
    // never reads the table. A new area needs both an entry here and a higher limit in the range
    // check.
    static const char* const kAreas[] = {nullptr, "avatars", "icons", "chat", "listuserfiles"};
    // Tested ahead of the range check so that an uninitialised library is reported even when the
    // kind is wrong too.
    if (checked_instance(connectionId) == nullptr) return ERROR_clientlibrary_not_initialised;
    // Keeps the index inside the five-entry table. It runs before the connection is looked up, so
    // kind 5 on an unknown connection yields the channel error.
    if (kind > 4) return ERROR_channel_invalid_id;
    return request(connectionId, true, returnCode, [&](CommandBuilder& c, ServerConnectionHandler& handler) {
        c.reset("ftgetchannelfilehttptoken");
        if (kind != 0) {
            // The area names are constants made of plain letters, so they are written without
            // escaping. For these kinds the channel id and password passed in are ignored.
            c.addParam("scid", kAreas[kind], false);
            return;
        }
        c.addParam("cid", channelId);
        // The password is optional: null leaves cpw out, while an empty text is still encoded and
        // sent. Encoding is done by the connection's handler, which is why it happens inside the
        // builder.
        if (channelPassword != nullptr) c.addParam("cpw", handler.encodePassword(channelPassword), true);
    });
}

uint32_t vl3client_serverGetVariables(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "servergetvariables", returnCode);
}

uint32_t vl3client_serverRequestConnectionInfo(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "serverrequestconnectioninfo", returnCode);
}

// ---- Account identity ----------------------------------------------------------------------------------------

uint32_t vl3client_updateMyIdentityId(uint64_t connectionId, const char* accountId)
{
    // The text carries the user's open private key: the library's copy is wiped on every road.
    const Account_Signing_Text account = Account_Signing_Text::copy_of(accountId);
    // The account text is captured by reference, so no further copy of the key is made on this
    // side, and it outlives the call because it belongs to the enclosing function.
    return with_connection(connectionId, [&](ServerConnectionHandler& h) { return h.updateAccountId(account); });
}

uint32_t vl3client_updateMyIdentityData(uint64_t connectionId, const char* certificate, int32_t certificateLength,
                                        const char* signedBadge, int32_t signedBadgeLength, const char* avatar,
                                        int32_t avatarLength, int32_t flags)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Checked inside the lambda, so connection errors are reported first. One malformed pair
        // of pointer and length refuses all three values, and the handler is not called.
        if (!bytesGiven(certificate, certificateLength) || !bytesGiven(signedBadge, signedBadgeLength) ||
            !bytesGiven(avatar, avatarLength)) {
            return ERROR_parameter_invalid;
        }
        // Copies by length, so zero bytes in a certificate or an avatar are kept. A pointer is
        // used only when its length is positive, which covers the permitted case of null with
        // length 0.
        const auto text = [](const char* data, int32_t length) {
            return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
        };
        // The flags keep all 32 bits, unlike the flags that pass through low16; -1 arrives as
        // 4294967295.
        return handler.updateAccountData(text(certificate, certificateLength), text(signedBadge, signedBadgeLength),
                                         text(avatar, avatarLength), static_cast<uint32_t>(flags));
    });
}

// ---- Client database, temporary passwords, log, raw commands --------------------------------------------------

uint32_t vl3client_clientGetIds(uint64_t connectionId, const char* clientUniqueIdentifier, const char* returnCode)
{
    return sendRequest(connectionId, returnCode, "clientgetids", text("cluid", clientUniqueIdentifier));
}

uint32_t vl3client_clientGetDbIdFromUid(uint64_t connectionId, const char* clientUniqueIdentifier,
                                        const char* returnCode)
{
    return sendRequest(connectionId, returnCode, "clientgetdbidfromuid", text("cluid", clientUniqueIdentifier));
}

uint32_t vl3client_clientGetNameFromUid(uint64_t connectionId, const char* clientUniqueIdentifier,
                                        const char* returnCode)
{
    return sendRequest(connectionId, returnCode, "clientgetnamefromuid", text("cluid", clientUniqueIdentifier));
}

uint32_t vl3client_clientGetNameFromDbId(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode)
{
    return oneNumber(connectionId, "clientgetnamefromdbid", "cldbid", clientDatabaseId, returnCode);
}

uint32_t vl3client_clientGetUidFromClid(uint64_t connectionId, uint16_t clientId, const char* returnCode)
{
    // Takes the 16-bit client id under "clid". The neighbouring requests that use "cldbid" take
    // the 64-bit database id, and the two numbers are not interchangeable.
    return oneNumber(connectionId, "clientgetuidfromclid", "clid", clientId, returnCode);
}

uint32_t vl3client_clientDbList(uint64_t connectionId, uint64_t start, int32_t duration, const char* returnCode)
{
    // Built by hand because the page parameters are conditional, while sendRequest writes each
    // field that it is given.
    return request(connectionId, true, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("clientdblist");
        addPage(c, start, duration);
    });
}

uint32_t vl3client_clientDbDelete(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode)
{
    return oneNumber(connectionId, "clientdbdelete", "cldbid", clientDatabaseId, returnCode);
}

uint32_t vl3client_clientDbFind(uint64_t connectionId, const char* pattern, int32_t isUniqueIdentifier,
                                const char* returnCode)
{
    // Only the pattern can cause a refusal. Searching for "abc" with the identifier switch set
    // gives clientdbfind pattern=abc -uid -details; without it, -uid is missing and -details
    // stays.
    return request(connectionId, pattern != nullptr, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("clientdbfind");
        addText(c, "pattern", pattern);
        if (isUniqueIdentifier != 0) c.addToken("-uid");
        c.addToken("-details");
    });
}

uint32_t vl3client_clientAvatarDeleted(uint64_t connectionId, const char** clientUniqueIdentifiers, uint64_t count,
                                       const char* returnCode)
{
    // A null array is acceptable only for a count of 0, which sends the bare command word.
    bool given = count == 0 || clientUniqueIdentifiers != nullptr;
    // Each entry is tested before the request is built, so a null in the middle refuses the whole
    // list instead of sending part of it. Having `given` in the loop condition stops at the first
    // null and also keeps a null array from being indexed.
    for (uint64_t i = 0; given && i < count; ++i) given = clientUniqueIdentifiers[i] != nullptr;
    return request(connectionId, given, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("clientavatardeleted");
        // The same layout as addGroups, written out because the count is a uint64_t here and
        // addGroups counts in int32_t. The first identifier shares the group of the command word.
        for (uint64_t i = 0; i < count; ++i) {
            addText(c, "cluid", clientUniqueIdentifiers[i]);
            c.nextGroup();
        }
    });
}

// All three texts are required, so a caller without a channel password passes "" and not null. The
// channel id and the duration are sent in full, even when they are 0.
uint32_t vl3client_serverTempPasswordAdd(uint64_t connectionId, const char* password, const char* description,
                                         uint64_t duration, uint64_t targetChannelId,
                                         const char* targetChannelPassword, const char* returnCode)
{
    // The server hands these passwords to others: they go out as typed, not encoded.
    return sendRequest(connectionId, returnCode, "servertemppasswordadd", text("pw", password),
                       text("desc", description), number("duration", duration), number("tcid", targetChannelId),
                       text("tcpw", targetChannelPassword));
}

uint32_t vl3client_serverTempPasswordDel(uint64_t connectionId, const char* password, const char* returnCode)
{
    // The password itself identifies the entry to delete, so it has to go out in the same plain
    // form in which it was added.
    return sendRequest(connectionId, returnCode, "servertemppassworddel", text("pw", password));
}

uint32_t vl3client_serverTempPasswordList(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "servertemppasswordlist", returnCode);
}

uint32_t vl3client_logView(uint64_t connectionId, int32_t lines, uint64_t beginPosition, int32_t reverse,
                           int32_t instance, const char* returnCode)
{
    // All four numbers are sent as they come in. In particular, `reverse` and `instance` are not
    // reduced to 1 or 0.
    return sendLowRequest(connectionId, returnCode, "logview", number("lines", lines),
                          number("begin_pos", beginPosition), number("reverse", reverse), number("instance", instance));
}

uint32_t vl3client_sendRawCommand(uint64_t connectionId, const char* command, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        if (command == nullptr) return ERROR_parameter_invalid;
        const std::string text(command);
        // When there is no space, find returns npos and substr takes the whole text. "banlist
        // -count" gives "banlist", and "banlist" gives itself.
        const std::string word = text.substr(0, text.find(' '));
        // The word is compared with the library's own list before the text is parsed, so an
        // unknown command is reported as such even when the rest of it is malformed. The library
        // instance is available here because with_connection has already got past the
        // initialisation check.
        if (library_instance()->command_words().count(word) == 0) return ERROR_command_not_found;
        const std::string rebuilt = rebuildRawCommand(text);
        if (rebuilt.empty()) return ERROR_parameter_invalid;
        CommandBuilder out;
        // The rebuilt text is complete and already escaped, so it is added as one token. Passing
        // it through addParam with escaping would escape its separators and values a second time.
        out.addToken(rebuilt);
        const uint32_t error = handler.sendCommand(out, returnCode, nullptr, false, false);
        // A successful send is reported as ERROR_dont_notify, not ERROR_ok, so a caller must not
        // read that code as a failure. Other results pass through unchanged.
        return error == ERROR_ok ? uint32_t{ERROR_dont_notify} : error;
    });
}

// ---- Object-store files --------------------------------------------------------------------------------------

uint32_t vl3client_s3ftGetPresignedUrls(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                        const char** objectKeys, const char** verbs, const uint64_t* lengths,
                                        int32_t count, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Guards the indexing below. With a count of 0 or less the arrays are not read, and the
        // handler receives an empty list.
        if (!arraysGiven(count, {objectKeys, verbs, lengths})) return ERROR_parameter_invalid;
        std::vector<ServerConnectionHandler::S3ft_Object> objects;
        for (int32_t i = 0; i < count; ++i) {
            // The arrays being present says nothing about their entries, so each key and verb is
            // tested as well. The return happens before the handler is called, so a bad entry at
            // any position means that nothing is requested.
            if (objectKeys[i] == nullptr || verbs[i] == nullptr) return ERROR_parameter_invalid;
            objects.push_back({objectKeys[i], verbs[i], lengths[i]});
        }
        // A null channel password is accepted and handed on as an empty text.
        return handler.sendS3ftGetPresignedUrl(channelId, text_or_empty(channelPassword), objects, returnCode);
    });
}

uint32_t vl3client_s3ftGetUploadUrl(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                    const char* objectKey, uint64_t length, const char* returnCode)
{
    // Uses the list request for one object: the addresses of the key, the verb and the length
    // serve as arrays of one entry. A null objectKey needs no test here, since the entry check in
    // the list request refuses it.
    const char* verb = "PUT";
    return vl3client_s3ftGetPresignedUrls(connectionId, channelId, channelPassword, &objectKey, &verb, &length, 1,
                                          returnCode);
}

uint32_t vl3client_s3ftGetDownloadUrl(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                      const char* objectKey, const char* returnCode)
{
    const char* verb = "GET";
    // The caller of a download supplies no size, but the list request insists on a lengths array
    // and reads one entry per object, so a 0 is passed.
    const uint64_t length = 0;
    return vl3client_s3ftGetPresignedUrls(connectionId, channelId, channelPassword, &objectKey, &verb, &length, 1,
                                          returnCode);
}

uint32_t vl3client_s3ftDeleteFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                  const char* objectKey, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Tested after the connection is found, so connection errors come first. The password, by
        // contrast, may be null.
        if (objectKey == nullptr) return ERROR_parameter_invalid;
        return handler.sendS3ftDeleteFile(channelId, text_or_empty(channelPassword), objectKey, returnCode);
    });
}

uint32_t vl3client_s3ftRenameFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                  const char* oldObjectKey, const char* newObjectKey, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Both names are needed; with either one missing the handler is not called.
        if (oldObjectKey == nullptr || newObjectKey == nullptr) return ERROR_parameter_invalid;
        return handler.sendS3ftRenameFile(channelId, text_or_empty(channelPassword), oldObjectKey, newObjectKey,
                                          returnCode);
    });
}

uint32_t vl3client_s3ftListFiles(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                 const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        return handler.sendS3ftListFiles(channelId, text_or_empty(channelPassword), returnCode);
    });
}

uint32_t vl3client_s3ftUploadDone(uint64_t connectionId, uint64_t channelId, const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        return handler.sendS3ftUploadDoneNotification(channelId, returnCode);
    });
}

// ---- Passwords, bans, complaints, query logins ----------------------------------------------------------------

uint32_t vl3client_verifyServerPassword(uint64_t connectionId, const char* password, const char* returnCode)
{
    // The null test has to precede the builder, since encodePassword is called on the pointer at
    // once. The password is sent in encoded form, unlike the temporary passwords, and only the
    // handler can encode it.
    return request(connectionId, password != nullptr, returnCode, [&](CommandBuilder& c, ServerConnectionHandler& h) {
        c.reset("verifyserverpassword");
        c.addParam("password", h.encodePassword(password), true);
    });
}

uint32_t vl3client_verifyChannelPassword(uint64_t connectionId, uint64_t channelId, const char* password,
                                         const char* returnCode)
{
    return request(connectionId, password != nullptr, returnCode, [&](CommandBuilder& c, ServerConnectionHandler& h) {
        c.reset("verifychannelpassword");
        // The channel has to be named because the answer depends on it. As with the server
        // password, the text is encoded by the handler before it goes out.
        c.addParam("cid", channelId);
        c.addParam("password", h.encodePassword(password), true);
    });
}

uint32_t vl3client_banClient(uint64_t connectionId, uint16_t clientId, uint64_t timeInSeconds, const char* reason,
                             const char* returnCode)
{
    return request(connectionId, true, returnCode, [&](CommandBuilder& c, auto&) {
        // The three client bans share this word; the server tells them apart by the key that
        // follows: clid, cldbid or uid.
        c.reset("banclient");
        c.addParam("clid", clientId);
        addBanTerms(c, timeInSeconds, reason);
    });
}

uint32_t vl3client_banClientByDbId(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t timeInSeconds,
                                   const char* reason, const char* returnCode)
{
    return request(connectionId, true, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("banclient");
        // The database id replaces the client id of the previous request, so the ban does not need
        // a clid.
        c.addParam("cldbid", clientDatabaseId);
        addBanTerms(c, timeInSeconds, reason);
    });
}

uint32_t vl3client_banClientByUid(uint64_t connectionId, const char* clientUniqueIdentifier, uint64_t timeInSeconds,
                                  const char* reason, const char* returnCode)
{
    // Of the three ways to name the client, this is the only one that can be missing, so only here
    // is there something to refuse.
    return request(connectionId, clientUniqueIdentifier != nullptr, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("banclient");
        addText(c, "uid", clientUniqueIdentifier);
        addBanTerms(c, timeInSeconds, reason);
    });
}

uint32_t vl3client_banAdd(uint64_t connectionId, const char* ipRegExp, const char* nameRegExp,
                          const char* uniqueIdentity, const char* accountId, uint64_t timeInSeconds,
                          const char* reason, const char* returnCode)
{
    // No argument is mandatory, so none leads to a refusal; each condition below decides whether
    // its parameter appears.
    return request(connectionId, true, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("banadd");
        if (ipRegExp != nullptr) addText(c, "ip", ipRegExp);
        if (nameRegExp != nullptr) addText(c, "name", nameRegExp);
        // Here an empty text counts as not given, unlike the two patterns above: an empty name
        // pattern is sent as an empty parameter, while an empty uid is left out altogether. The
        // account id follows the same rule.
        if (uniqueIdentity != nullptr && *uniqueIdentity != '\0') addText(c, "uid", uniqueIdentity);
        if (accountId != nullptr && *accountId != '\0') addText(c, "myvlid", accountId);
        addBanTerms(c, timeInSeconds, reason);
    });
}

uint32_t vl3client_banDel(uint64_t connectionId, uint64_t banId, const char* returnCode)
{
    return oneNumber(connectionId, "bandel", "banid", banId, returnCode);
}

uint32_t vl3client_banDelAll(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "bandelall", returnCode);
}

uint32_t vl3client_banList(uint64_t connectionId, uint64_t start, int32_t duration, const char* returnCode)
{
    return request(connectionId, true, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("banlist");
        addPage(c, start, duration);
    });
}

uint32_t vl3client_complainAdd(uint64_t connectionId, uint64_t targetClientDatabaseId, const char* message,
                               const char* returnCode)
{
    return sendRequest(connectionId, returnCode, "complainadd", number("tcldbid", targetClientDatabaseId),
                       text("message", message));
}

uint32_t vl3client_complainDel(uint64_t connectionId, uint64_t targetClientDatabaseId,
                               uint64_t fromClientDatabaseId, const char* returnCode)
{
    // Both ids are needed to pick out one complaint: tcldbid is the client it is about and fcldbid
    // the one it came from. The delete-all request names only the target.
    return sendRequest(connectionId, returnCode, "complaindel", number("tcldbid", targetClientDatabaseId),
                       number("fcldbid", fromClientDatabaseId));
}

uint32_t vl3client_complainDelAll(uint64_t connectionId, uint64_t targetClientDatabaseId, const char* returnCode)
{
    return oneNumber(connectionId, "complaindelall", "tcldbid", targetClientDatabaseId, returnCode);
}

uint32_t vl3client_complainList(uint64_t connectionId, uint64_t targetClientDatabaseId, const char* returnCode)
{
    return oneNumber(connectionId, "complainlist", "tcldbid", targetClientDatabaseId, returnCode);
}

uint32_t vl3client_clientSetServerQueryLogin(uint64_t connectionId, uint64_t clientDatabaseId, const char* loginName,
                                             const char* loginPassword, const char* returnCode)
{
    // The login password is sent as escaped text and is not run through encodePassword, unlike the
    // passwords in the verify requests. Name and password must both be non-null.
    return sendRequest(connectionId, returnCode, "clientsetserverquerylogin", number("cldbid", clientDatabaseId),
                       text("client_login_name", loginName), text("client_login_password", loginPassword));
}

// ---- Server groups -------------------------------------------------------------------------------------------

uint32_t vl3client_serverGroupList(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "servergrouplist", returnCode);
}

uint32_t vl3client_serverGroupCopy(uint64_t connectionId, const char* name, int32_t type, uint64_t sourceGroupId,
                                   uint64_t targetGroupId, const char* returnCode)
{
    // Source key before target key, and the ids in the same order. Each pair has a single type, so
    // swapping one would compile and copy in the wrong direction.
    return groupCopy(connectionId, "servergroupcopy", "ssgid", "tsgid", name, type, sourceGroupId, targetGroupId,
                     returnCode);
}

uint32_t vl3client_serverGroupAdd(uint64_t connectionId, const char* name, int32_t type, const char* returnCode)
{
    return groupAdd(connectionId, "servergroupadd", name, type, returnCode);
}

uint32_t vl3client_serverGroupDel(uint64_t connectionId, uint64_t serverGroupId, int32_t force,
                                  const char* returnCode)
{
    return groupDel(connectionId, "servergroupdel", "sgid", serverGroupId, force, returnCode);
}

uint32_t vl3client_serverGroupAddClient(uint64_t connectionId, uint64_t serverGroupId, uint64_t clientDatabaseId,
                                        const char* returnCode)
{
    // Membership is tied to the database id, so the 16-bit client id must not be passed here.
    return sendRequest(connectionId, returnCode, "servergroupaddclient", number("sgid", serverGroupId),
                       number("cldbid", clientDatabaseId));
}

uint32_t vl3client_serverGroupDelClient(uint64_t connectionId, uint64_t serverGroupId, uint64_t clientDatabaseId,
                                        const char* returnCode)
{
    return sendRequest(connectionId, returnCode, "servergroupdelclient", number("sgid", serverGroupId),
                       number("cldbid", clientDatabaseId));
}

uint32_t vl3client_serverGroupsByClientId(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode)
{
    // Despite "clientid" in the command word, the parameter is the database id under "cldbid".
    return oneNumber(connectionId, "servergroupsbyclientid", "cldbid", clientDatabaseId, returnCode);
}

uint32_t vl3client_serverGroupAddPerm(uint64_t connectionId, uint64_t serverGroupId, int32_t continueOnError,
                                      const int32_t* permissionIds, const int32_t* permissionValues,
                                      const int32_t* permissionNegated, const int32_t* permissionSkip,
                                      int32_t count, const char* returnCode)
{
    // All four arrays must have `count` entries, as the builder reads index i from each of them.
    // With a count of 0 they may all be null.
    const bool given = arraysGiven(count, {permissionIds, permissionValues, permissionNegated, permissionSkip});
    return request(connectionId, given, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("servergroupaddperm");
        c.addParam("sgid", serverGroupId);
        // Written without a leading dash, unlike options such as "-names". It has to come before
        // the groups, so that it stands with the group id and applies to the request and not to
        // one entry.
        if (continueOnError != 0) c.addToken("continueonerror");
        // Entry 0 is written right after sgid and the option; each later entry has a group to
        // itself. For group 7 with permissions 10 and 11, the first group holds sgid=7 and
        // permid=10 with its values, and the second holds permid=11 with its values and no sgid.
        addGroups(c, count, [&](int32_t i) {
            c.addParam("permid", permissionIds[i]);
            c.addParam("permvalue", permissionValues[i]);
            c.addParam("permnegated", yesNo(permissionNegated[i]));
            c.addParam("permskip", yesNo(permissionSkip[i]));
        });
    });
}

uint32_t vl3client_serverGroupDelPerm(uint64_t connectionId, uint64_t serverGroupId, int32_t continueOnError,
                                      const int32_t* permissionIds, int32_t count, const char* returnCode)
{
    // Removing a permission needs only its id, so there is one array to check and one parameter
    // per entry.
    return request(connectionId, arraysGiven(count, {permissionIds}), returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("servergroupdelperm");
        c.addParam("sgid", serverGroupId);
        if (continueOnError != 0) c.addToken("continueonerror");
        addPermissionIds(c, count, permissionIds);
    });
}

uint32_t vl3client_serverGroupPermList(uint64_t connectionId, uint64_t serverGroupId, const char* returnCode)
{
    return oneNumber(connectionId, "servergrouppermlist", "sgid", serverGroupId, returnCode);
}

uint32_t vl3client_serverGroupClientList(uint64_t connectionId, uint64_t serverGroupId, int32_t withNames,
                                         const char* returnCode)
{
    return request(connectionId, true, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("servergroupclientlist");
        c.addParam("sgid", serverGroupId);
        // Left out entirely when names are not wanted; there is no "off" form of the option.
        if (withNames != 0) c.addToken("-names");
    });
}

uint32_t vl3client_serverGroupRename(uint64_t connectionId, uint64_t serverGroupId, const char* name,
                                     const char* returnCode)
{
    return groupRename(connectionId, "servergrouprename", "sgid", serverGroupId, name, returnCode);
}

// ---- Channel groups ------------------------------------------------------------------------------------------

uint32_t vl3client_channelGroupList(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "channelgrouplist", returnCode);
}

uint32_t vl3client_channelGroupCopy(uint64_t connectionId, const char* name, int32_t type, uint64_t sourceGroupId,
                                    uint64_t targetGroupId, const char* returnCode)
{
    // The channel-group keys are "scgid" and "tcgid", against "ssgid" and "tsgid" for server
    // groups.
    return groupCopy(connectionId, "channelgroupcopy", "scgid", "tcgid", name, type, sourceGroupId, targetGroupId,
                     returnCode);
}

uint32_t vl3client_channelGroupAdd(uint64_t connectionId, const char* name, int32_t type, const char* returnCode)
{
    return groupAdd(connectionId, "channelgroupadd", name, type, returnCode);
}

uint32_t vl3client_channelGroupDel(uint64_t connectionId, uint64_t channelGroupId, int32_t force,
                                   const char* returnCode)
{
    return groupDel(connectionId, "channelgroupdel", "cgid", channelGroupId, force, returnCode);
}

uint32_t vl3client_channelGroupAddPerm(uint64_t connectionId, uint64_t channelGroupId, int32_t continueOnError,
                                       const int32_t* permissionIds, const int32_t* permissionValues, int32_t count,
                                       const char* returnCode)
{
    // Channel groups carry an id and a value per permission but no negated or skip entries, so the
    // shared addPermissionValues is enough.
    const bool given = arraysGiven(count, {permissionIds, permissionValues});
    return request(connectionId, given, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("channelgroupaddperm");
        c.addParam("cgid", channelGroupId);
        if (continueOnError != 0) c.addToken("continueonerror");
        addPermissionValues(c, count, permissionIds, permissionValues);
    });
}

uint32_t vl3client_channelGroupDelPerm(uint64_t connectionId, uint64_t channelGroupId, int32_t continueOnError,
                                       const int32_t* permissionIds, int32_t count, const char* returnCode)
{
    return request(connectionId, arraysGiven(count, {permissionIds}), returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("channelgroupdelperm");
        c.addParam("cgid", channelGroupId);
        if (continueOnError != 0) c.addToken("continueonerror");
        addPermissionIds(c, count, permissionIds);
    });
}

uint32_t vl3client_channelGroupPermList(uint64_t connectionId, uint64_t channelGroupId, const char* returnCode)
{
    return oneNumber(connectionId, "channelgrouppermlist", "cgid", channelGroupId, returnCode);
}

uint32_t vl3client_setClientChannelGroup(uint64_t connectionId, const uint64_t* channelGroupIds,
                                         const uint64_t* channelIds, const uint64_t* clientDatabaseIds, int32_t count,
                                         const char* returnCode)
{
    // The three arrays are parallel: index i describes one assignment of a client to a group in a
    // channel.
    const bool given = arraysGiven(count, {channelGroupIds, channelIds, clientDatabaseIds});
    return request(connectionId, given, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("setclientchannelgroup");
        // There are no fixed parameters here: each group names its own channel group, channel and
        // client, so one request can cover several channels. The first entry shares its group with
        // the command word alone.
        addGroups(c, count, [&](int32_t i) {
            c.addParam("cgid", channelGroupIds[i]);
            c.addParam("cid", channelIds[i]);
            c.addParam("cldbid", clientDatabaseIds[i]);
        });
    });
}

uint32_t vl3client_channelGroupRename(uint64_t connectionId, uint64_t channelGroupId, const char* name,
                                      const char* returnCode)
{
    return groupRename(connectionId, "channelgrouprename", "cgid", channelGroupId, name, returnCode);
}

uint32_t vl3client_channelGroupClientList(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                          uint64_t channelGroupId, const char* returnCode)
{
    // All three ids are sent in any case, a 0 included; this code does not leave out an unused
    // one.
    return sendRequest(connectionId, returnCode, "channelgroupclientlist", number("cid", channelId),
                       number("cgid", channelGroupId), number("cldbid", clientDatabaseId));
}

// ---- Permissions ---------------------------------------------------------------------------------------------

uint32_t vl3client_channelAddPerm(uint64_t connectionId, uint64_t channelId, const int32_t* permissionIds,
                                  const int32_t* permissionValues, int32_t count, const char* returnCode)
{
    const bool given = arraysGiven(count, {permissionIds, permissionValues});
    return request(connectionId, given, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("channeladdperm");
        c.addParam("cid", channelId);
        // The channel id has to be written before this call, so that it stands in the first group
        // together with the first permission.
        addPermissionValues(c, count, permissionIds, permissionValues);
    });
}

uint32_t vl3client_channelDelPerm(uint64_t connectionId, uint64_t channelId, const int32_t* permissionIds,
                                  int32_t count, const char* returnCode)
{
    return request(connectionId, arraysGiven(count, {permissionIds}), returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("channeldelperm");
        c.addParam("cid", channelId);
        addPermissionIds(c, count, permissionIds);
    });
}

uint32_t vl3client_channelPermList(uint64_t connectionId, uint64_t channelId, const char* returnCode)
{
    return oneNumber(connectionId, "channelpermlist", "cid", channelId, returnCode);
}

uint32_t vl3client_clientAddPerm(uint64_t connectionId, uint64_t clientDatabaseId, const int32_t* permissionIds,
                                 const int32_t* permissionValues, const int32_t* permissionSkip, int32_t count,
                                 const char* returnCode)
{
    // Client permissions have a skip entry but no negated one, so neither addPermissionValues nor
    // the server-group layout fits and the groups are written out below.
    const bool given = arraysGiven(count, {permissionIds, permissionValues, permissionSkip});
    return request(connectionId, given, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("clientaddperm");
        c.addParam("cldbid", clientDatabaseId);
        addGroups(c, count, [&](int32_t i) {
            c.addParam("permid", permissionIds[i]);
            c.addParam("permvalue", permissionValues[i]);
            // Any non-zero skip value goes out as 1, so callers may pass any C-style truth value.
            c.addParam("permskip", yesNo(permissionSkip[i]));
        });
    });
}

uint32_t vl3client_clientDelPerm(uint64_t connectionId, uint64_t clientDatabaseId, const int32_t* permissionIds,
                                 int32_t count, const char* returnCode)
{
    return request(connectionId, arraysGiven(count, {permissionIds}), returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("clientdelperm");
        c.addParam("cldbid", clientDatabaseId);
        addPermissionIds(c, count, permissionIds);
    });
}

uint32_t vl3client_clientPermList(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode)
{
    return oneNumber(connectionId, "clientpermlist", "cldbid", clientDatabaseId, returnCode);
}

uint32_t vl3client_channelClientAddPerm(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                        const int32_t* permissionIds, const int32_t* permissionValues, int32_t count,
                                        const char* returnCode)
{
    const bool given = arraysGiven(count, {permissionIds, permissionValues});
    return request(connectionId, given, returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("channelclientaddperm");
        // These permissions belong to a client within one channel, so both ids are fixed
        // parameters and both precede the groups.
        c.addParam("cid", channelId);
        c.addParam("cldbid", clientDatabaseId);
        addPermissionValues(c, count, permissionIds, permissionValues);
    });
}

uint32_t vl3client_channelClientDelPerm(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                        const int32_t* permissionIds, int32_t count, const char* returnCode)
{
    return request(connectionId, arraysGiven(count, {permissionIds}), returnCode, [&](CommandBuilder& c, auto&) {
        c.reset("channelclientdelperm");
        c.addParam("cid", channelId);
        c.addParam("cldbid", clientDatabaseId);
        // Only ids are sent when permissions are removed; channel and client stay in the first
        // group.
        addPermissionIds(c, count, permissionIds);
    });
}

uint32_t vl3client_channelClientPermList(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                         const char* returnCode)
{
    return sendRequest(connectionId, returnCode, "channelclientpermlist", number("cid", channelId),
                       number("cldbid", clientDatabaseId));
}

uint32_t vl3client_permissionList(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "permissionlist", returnCode);
}

uint32_t vl3client_permOverview(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId,
                                const char* returnCode)
{
    // permid 0: all permissions.
    return sendRequest(connectionId, returnCode, "permoverview", number("cldbid", clientDatabaseId),
                       number("cid", channelId), number("permid", int32_t{0}));
}

uint32_t vl3client_permEffective(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId,
                                 const uint32_t* permissionIds, uint64_t count, const char* returnCode)
{
    // The order of checks decides which error a caller sees: library first, then count, then
    // connection, then the array, and last the server's version.
    if (checked_instance(connectionId) == nullptr) return ERROR_clientlibrary_not_initialised;
    // Unlike the other list requests, an empty list is an error here, with a code of its own: 0
    // and 101 are refused, 1 and 100 pass. The upper limit also makes the later cast of the count
    // to int32_t lossless.
    if (count == 0 || count > 100) return ERROR_parameter_invalid_count;
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // The count is at least 1 by now, so a null array can never be acceptable and arraysGiven
        // is not needed.
        if (permissionIds == nullptr) return ERROR_parameter_invalid;
        // Older servers do not know the request.
        if (handler.getServerProtocolVersion() < 8) return ERROR_not_implemented;
        // The request is assembled here and not through request(), because the version test needs
        // the handler and returns an error of its own before anything is built. The word goes to
        // the constructor, which takes the place of reset().
        CommandBuilder c("permeffective");
        c.addParam("cldbid", clientDatabaseId);
        c.addParam("cid", channelId);
        addGroups(c, static_cast<int32_t>(count), [&](int32_t i) { c.addParam("permid", permissionIds[i]); });
        return handler.sendCommand(c, returnCode, nullptr, false, false);
    });
}

// ---- Privilege keys ------------------------------------------------------------------------------------------

uint32_t vl3client_tokenUse(uint64_t connectionId, const char* token, const char* returnCode)
{
    // The key is sent as escaped text just as the caller gave it; null is refused.
    return sendRequest(connectionId, returnCode, "tokenuse", text("token", token));
}

uint32_t vl3client_tokenAdd(uint64_t connectionId, int32_t tokenType, uint64_t tokenId1, uint64_t tokenId2,
                            const char* description, const char* returnCode)
{
    // Both ids are always sent, also when a token type has no use for the second one. The
    // description is mandatory, so a caller without one passes "" and not null.
    return sendRequest(connectionId, returnCode, "tokenadd", number("tokentype", low16(tokenType)),
                       number("tokenid1", tokenId1), number("tokenid2", tokenId2),
                       text("tokendescription", description));
}

uint32_t vl3client_tokenDelete(uint64_t connectionId, const char* token, const char* returnCode)
{
    return sendRequest(connectionId, returnCode, "tokendelete", text("token", token));
}

uint32_t vl3client_tokenList(uint64_t connectionId, const char* returnCode)
{
    return bare(connectionId, "tokenlist", returnCode);
}

}  // extern "C"
