// Integrations of the account service as the voice server announces them (added, removed, listed, their
// actions and request data for the account side), the home base list and the channel file token.
#include <cctype>
#include <limits>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"
#include "velmora_client_lib/src/servercon_relay_internal.h"

namespace com::velmora {

using namespace relay_detail;

namespace {

// The server group id of an action: an unsigned decimal after optional blanks; what follows the digits is
// not looked at. Empty for a sign, no digit or a number beyond 64 bits.
std::optional<uint64_t> serverGroupIdOf(std::string_view text)
{
    // One index runs through both loops, blanks first and then digits, so "  42abc" gives 42,
    // while "-5", "+5" and an empty text give no number.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // The cast to unsigned char is needed because isdigit and isspace are undefined for a negative
    // char, which a byte above 127 can be. At least one digit must stand here; otherwise a text
    // without a number would come out as 0, which is a valid result of its own.
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before the multiplication, since unsigned overflow would wrap silently. With
        // value 1844674407370955161 a next digit of 5 still fits, as (max - 5) / 10 is that same
        // number; a 6 lowers the limit to 1844674407370955160 and the text is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Leading zeros do no harm: "007" gives 7, and "0" gives a present 0 that callers must tell
    // apart from an empty result.
    return value;
}

}  // namespace

// Shared by the action list and the single added action, which differ only in the `report` they
// hand in. `action` is an output set before anything can fail, so the caller can read the kind
// whatever the return code is.
uint32_t Server_Relay_Handlers::readIntegrationAction(ParameterParser& group, uint32_t ownParameters,
                                                      const Integration_Action_Report& report, int32_t& action)
{
    // A missing or malformed kind is no error here; it reads as 0.
    action = group.getOptionalInt32("action").value_or(0);
    // Checked before the reader is set up, so that a group holding little more than a return code
    // ends as ok instead of failing on the absent row fields.
    if (ownParameters < 3) return ERROR_ok;
    Row_Reader read(group);
    const Row_Text integrationId = read.text("integrationid");
    const uint64_t actionId = read.u64("integrationactionid");
    const int32_t responseType = read.i32("responsetype");
    const Row_Text responseValue = read.text("responsevalue");
    const Row_Text parameter = read.text("actionparam");
    // One check covers all the reads above, so none of the values may be used before it. It also
    // comes before the test of the kind: a row of another kind still has to carry these fields in
    // readable form.
    if (read.error()) return read.error();
    // Kind 1 is the one whose parameter is read as a server group id; the others are accepted
    // without a report, because their parameter need not be a number.
    if (action != 1) return ERROR_ok;
    const std::optional<uint64_t> serverGroupId = serverGroupIdOf(parameter);
    // This tests for presence, not for zero: a parameter of "0" passes and is reported as group 0.
    if (!serverGroupId) {
        logging::logMessage("invalid data in integration action list: sgid.", logging::LogLevel_ERROR, kLogChannel,
                            m_host.handlerID());
        return ERROR_parameter_convert;
    }
    // An empty std::function would throw std::bad_function_call when called, so a caller may pass
    // none and still have the row checked.
    if (report) {
        report(m_host.handlerID(), integrationId.data(), static_cast<int32_t>(integrationId.size()), responseType,
               responseValue.c_str(), *serverGroupId, actionId);
    }
    return ERROR_ok;
}

namespace {

// Byte values of the integration rows go to the host as a pointer and a signed 32-bit length.
const uint8_t* bytesOf(std::string_view bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }
// The length must go along with the pointer because a string_view promises no terminating zero.
// The signed result holds for values up to 2147483647 bytes.
int32_t lengthOf(std::string_view bytes) { return static_cast<int32_t>(bytes.size()); }

}  // namespace

// The command is checked in full even when the host takes no such event, so an unreadable notice
// gives its error either way. Ids, key and signature go out as bytes with a length, the virtual
// server id and return code as C strings.
uint32_t Server_Relay_Handlers::handleIntegrationAdd(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    Row_Reader read(command);
    const Row_Text integrationId = read.text("integrationid");
    const int32_t type = read.i32("type");
    const Row_Text publicKey = read.text("vsedpubkey");
    const Row_Text signature = read.text("signature");
    const uint64_t timestamp = read.u64("timestamp");
    const Row_Text virtualServerId = read.text("virtualserver_id");
    if (read.error()) return read.error();
    const std::string returnCode = firstGroupText(command, "return_code");
    if (m_rare && m_rare->onIntegrationAddedEvent) {
        // The return code's pointer belongs to a local string and ends with this call, so a host
        // that needs the text later has to copy it. The type is only reinterpreted: -1 from the
        // server would arrive as 4294967295.
        m_rare->onIntegrationAddedEvent(m_host.handlerID(), static_cast<uint32_t>(type), bytesOf(integrationId),
                                        lengthOf(integrationId), bytesOf(publicKey), lengthOf(publicKey),
                                        bytesOf(signature), lengthOf(signature), timestamp, virtualServerId.c_str(),
                                        returnCode.c_str());
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleIntegrationDel(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    Row_Reader read(command);
    const Row_Text integrationId = read.text("integrationid");
    const Row_Text signature = read.text("signature");
    const uint64_t timestamp = read.u64("timestamp");
    const Row_Text virtualServerId = read.text("virtualserver_id");
    if (read.error()) return read.error();
    const std::string returnCode = firstGroupText(command, "return_code");
    // The same conditions as for an added integration, but a deletion carries neither type nor
    // public key.
    if (m_rare && m_rare->onIntegrationDeletedEvent) {
        m_rare->onIntegrationDeletedEvent(m_host.handlerID(), bytesOf(integrationId), lengthOf(integrationId),
                                          bytesOf(signature), lengthOf(signature), timestamp, virtualServerId.c_str(),
                                          returnCode.c_str());
    }
    return ERROR_ok;
}

// Rows are reported while they are being read, not collected first, so a host may have received
// some of them when the method returns an error.
uint32_t Server_Relay_Handlers::handleIntegrationList(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    Command_Groups groups(command);
    // No group at all is an error and brings no finished event, unlike a command whose groups are
    // all too short to be rows.
    if (groups.empty()) return ERROR_parameter_not_found;
    const std::string returnCode = firstGroupText(command, "return_code");
    // One reader serves all rows and is pointed at the next group by start(), which must come
    // before the reads of that row.
    Row_Reader read;
    while (ParameterParser* group = groups.next()) {
        // A group of fewer than three parameters (such as one holding only the return code) is no row.
        if (groups.ownParameters(*group) < 3) continue;
        read.start(*group);
        const int32_t type = read.i32("type");
        const Row_Text integrationId = read.text("integrationid");
        const Row_Text userInfo = read.text("userinfo");
        // The first unreadable row ends the list. If row 1 is good and row 2 is not, the host gets
        // one row event, no finished event, and the caller gets the error.
        if (read.error()) return read.error();
        if (m_rare && m_rare->onIntegrationListEvent) {
            m_rare->onIntegrationListEvent(id, static_cast<uint32_t>(type), bytesOf(integrationId),
                                           lengthOf(integrationId), bytesOf(userInfo), lengthOf(userInfo),
                                           returnCode.c_str());
        }
    }
    // Reached only when no row failed. It is also sent when every group was passed over, which is
    // how the host learns that the list is empty.
    if (m_rare && m_rare->onIntegrationListFinishedEvent) m_rare->onIntegrationListFinishedEvent(id, returnCode.c_str());
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleIntegrationActionList(ParameterParser& command)
{
    // A host that does not take the rows gets nothing, not even the parsing.
    if (!m_rare || !m_rare->onIntegrationActionListEvent) return ERROR_ok;
    const auto row = m_rare->onIntegrationActionListEvent;
    const std::string returnCode = firstGroupText(command, "return_code");
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    // Adapts the shared report signature to the host's callback and adds the return code.
    // `returnCode` is captured by reference, so the lambda must not outlive this call.
    const Integration_Action_Report report = [row, &returnCode](uint64_t connectionId, const char* integrationId,
                                                                 int32_t length, int32_t responseType,
                                                                 const char* responseValue, uint64_t serverGroupId,
                                                                 uint64_t actionId) {
        row(connectionId, reinterpret_cast<const uint8_t*>(integrationId), length,
            static_cast<uint32_t>(responseType), responseValue, serverGroupId, actionId, returnCode.c_str());
    };
    bool anyFailed = false;
    bool anyReported = false;
    while (ParameterParser* group = groups.next()) {
        int32_t action = 0;
        // A failed group does not stop the loop, in contrast to the integration list. Take three
        // groups: kind 1 with group "6", kind 1 with group "x", and kind 2. The first is reported,
        // the second sets anyFailed, the third is accepted silently; the finished event follows
        // and the result is ERROR_parameter_convert.
        if (readIntegrationAction(*group, groups.ownParameters(*group), report, action) != ERROR_ok) {
            anyFailed = true;
        } else if (action == 1) {
            anyReported = true;
        }
    }
    // `m_rare` needs no null test here because the method has already returned for a null table.
    if (anyReported && m_rare->onIntegrationActionListFinishedEvent) {
        m_rare->onIntegrationActionListFinishedEvent(m_host.handlerID(), returnCode.c_str());
    }
    // Whatever code a group failed with, the caller sees this single one; the finished event above
    // does not depend on it.
    return anyFailed ? ERROR_parameter_convert : ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleIntegrationActionAdd(ParameterParser& command)
{
    // As with the action list, a host without this callback gets ok back even for a command that
    // could not be read.
    if (!m_rare || !m_rare->onIntegrationActionAddedEvent) return ERROR_ok;
    const auto row = m_rare->onIntegrationActionAddedEvent;
    const std::string returnCode = firstGroupText(command, "return_code");
    const Integration_Action_Report report = [row, &returnCode](uint64_t connectionId, const char* integrationId,
                                                                 int32_t length, int32_t responseType,
                                                                 const char* responseValue, uint64_t serverGroupId,
                                                                 uint64_t actionId) {
        row(connectionId, reinterpret_cast<const uint8_t*>(integrationId), length,
            static_cast<uint32_t>(responseType), responseValue, serverGroupId, actionId, returnCode.c_str());
    };
    Command_Groups groups(command);
    ParameterParser* group = groups.next();
    int32_t action = 0;
    // The code of the one read goes back unchanged, where the list folds its failures into one
    // code. No finished event follows a single action.
    return readIntegrationAction(*group, groups.ownParameters(*group), report, action);
}

uint32_t Server_Relay_Handlers::handleNewIntegrationRequestData(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    Row_Reader read(command);
    const Row_Text requestData = read.text("integrationrequestdata");
    if (read.error()) return read.error();
    // A request that cannot be started is only logged; the notice itself was read correctly, so
    // the server command still counts as handled.
    if (!m_host.requestUserSubscriptionInfo(requestData.str())) {
        logging::logMessage("tried to request user subscription info after myvlid update but failed",
                            logging::LogLevel_INFO, kLogChannel, m_host.handlerID());
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleChannelFileHttpToken(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    // The connection state comes first, so while not connected even an unreadable token command
    // answers ERROR_not_connected.
    if (!connectedForTree()) return ERROR_not_connected;
    const std::string returnCode = firstGroupText(command, "return_code");
    Row_Reader read(command);
    const Row_Text token = read.text("jwt");
    if (read.error()) return read.error();
    const uint64_t expiresIn = command.getOptionalUInt64("expires_in").value_or(0);
    // value_or(0) alone would make a parser error look like an absent expiry, so the parser's own
    // error is asked before the host hears of the token.
    if (command.lastError() != 0) return failure(command);
    if (m_rare && m_rare->onChannelFileHttpTokenEvent) {
        m_rare->onChannelFileHttpTokenEvent(m_host.handlerID(), token.c_str(), expiresIn, nullWhenEmpty(returnCode));
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleHomebaseList(ParameterParser& command)
{
    if (!connectedForTree()) return ERROR_not_connected;
    // The entries are collected because the host takes the whole list in one call. The array is
    // local, so its pointer is good only until that callback returns.
    std::vector<vl_homebase_entry_t> entries;
    Command_Groups groups(command);
    while (ParameterParser* group = groups.next()) {
        // Missing or malformed values read as 0, and a row with a 0 is passed over.
        const uint64_t cldbid = lenientUInt64(*group, "cldbid");
        const uint64_t since = lenientUInt64(*group, "since");
        // For rows (7, 100), (0, 100) and (9, 0) only the first is kept, and the host gets a count
        // of 1.
        if (cldbid == 0 || since == 0) continue;
        entries.push_back({cldbid, since});
    }
    const std::string returnCode = firstGroupText(command, "return_code");
    if (m_rare && m_rare->onHomebaseListEvent) {
        // Sent for an empty list too, with count 0; the host must then not read through the
        // pointer, which may be null for an empty vector.
        m_rare->onHomebaseListEvent(m_host.handlerID(), entries.data(), static_cast<uint32_t>(entries.size()),
                                    nullWhenEmpty(returnCode));
    }
    return ERROR_ok;
}

}  // namespace com::velmora
