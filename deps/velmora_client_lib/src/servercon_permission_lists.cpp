// Permission lists: of channel groups, channels, clients and clients in a channel, the server's permission
// catalogue, effective permissions, the permission overview and the permissions the own client needs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"
#include "velmora_client_lib/src/servercon_relay_internal.h"

namespace com::velmora {

using namespace relay_detail;

namespace {

// The four per-object permission lists.
enum Object_List { kChannelGroupPerms = 0, kChannelPerms = 1, kClientPerms = 2, kChannelClientPerms = 3 };

// The catalogue opens with one group per permission group, each naming its last permission id.
constexpr int kPermissionGroupCount = 26;
// Bit of a catalogue id that marks the derived "power needed to modify" permission.
constexpr uint32_t kNeededModifyPowerBit = 0x8000;
constexpr std::string_view kNeededModifyPowerPrefix = "i_needed_modify_power_";

// A fixed prefix followed by one text after another: the prefix is written once, and each text only over the
// previous one, so that a catalogue of hundreds of names costs one copy of each.
class Prefixed_Text {
public:
    explicit Prefixed_Text(std::string_view prefix) : m_prefix(prefix) {}

    // The prefix and `tail`, NUL-terminated; valid until the next call.
    const char* with(std::string_view tail) {
        const size_t needed = m_prefix.size() + tail.size() + 1;
        if (needed > m_capacity) {
            m_capacity = std::max(needed, 2 * m_capacity);
            m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity);
            std::memcpy(m_buffer.get(), m_prefix.data(), m_prefix.size());
        }
        char* const end = m_buffer.get() + m_prefix.size();
        copyText(tail, end);
        end[tail.size()] = '\0';
        return m_buffer.get();
    }

private:
    // Names are short: from 8 to 32 bytes they are copied as two words or blocks from each end, which
    // overlap, without a call.
    static void copyText(std::string_view text, char* out) {
        const char* in = text.data();
        const size_t n = text.size();
        if (n >= 16 && n <= 32) {
            char head[16];
            char tail[16];
            std::memcpy(head, in, 16);
            std::memcpy(tail, in + n - 16, 16);
            std::memcpy(out, head, 16);
            std::memcpy(out + n - 16, tail, 16);
        } else if (n >= 8 && n < 16) {
            uint64_t head;
            uint64_t tail;
            std::memcpy(&head, in, 8);
            std::memcpy(&tail, in + n - 8, 8);
            std::memcpy(out, &head, 8);
            std::memcpy(out + n - 8, &tail, 8);
        } else if (n != 0) {
            std::memcpy(out, in, n);
        }
    }

    std::string_view m_prefix;
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity = 0;
};

}  // namespace

uint32_t Server_Relay_Handlers::objectPermList(ParameterParser& command, int kind)
{
    const uint64_t id = m_host.handlerID();
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    Row_Reader header(*group);
    const uint64_t first =
        header.u64(kind == kChannelGroupPerms ? "cgid" : kind == kClientPerms ? "cldbid" : "cid");
    const uint64_t second = kind == kChannelClientPerms ? header.u64("cldbid") : 0;
    if (header.error()) return header.error();

    // A first group that ends with its header: the list is empty.
    if (!header.atEnd()) {
        // Group and client lists may name a permission by its name; the row has only an id field, so such a
        // row is reported with id 0.
        const bool namesAllowed = kind == kChannelGroupPerms || kind == kClientPerms;
        Row_Reader read;
        for (; group != nullptr; group = groups.next()) {
            read.start(*group);
            uint32_t permission = 0;
            if (namesAllowed && !read.has("permid")) {
                read.text("permsid");
            } else {
                permission = read.u32("permid");
            }
            const int32_t value = read.i32("permvalue");
            const bool negated = read.flag("permnegated");
            const bool skip = read.flag("permskip");
            if (read.error()) return read.error();
            if (!m_rare) continue;
            switch (kind) {
            case kChannelGroupPerms:
                if (m_rare->onChannelGroupPermListEvent)
                    m_rare->onChannelGroupPermListEvent(id, first, permission, value, negated, skip);
                break;
            case kChannelPerms:
                if (m_rare->onChannelPermListEvent) m_rare->onChannelPermListEvent(id, first, permission, value, negated, skip);
                break;
            case kClientPerms:
                if (m_rare->onClientPermListEvent) m_rare->onClientPermListEvent(id, first, permission, value, negated, skip);
                break;
            default:
                if (m_rare->onChannelClientPermListEvent)
                    m_rare->onChannelClientPermListEvent(id, first, second, permission, value, negated, skip);
                break;
            }
        }
    }
    if (!m_rare) return ERROR_ok;
    switch (kind) {
    case kChannelGroupPerms:
        if (m_rare->onChannelGroupPermListFinishedEvent) m_rare->onChannelGroupPermListFinishedEvent(id, first);
        break;
    case kChannelPerms:
        if (m_rare->onChannelPermListFinishedEvent) m_rare->onChannelPermListFinishedEvent(id, first);
        break;
    case kClientPerms:
        if (m_rare->onClientPermListFinishedEvent) m_rare->onClientPermListFinishedEvent(id, first);
        break;
    default:
        if (m_rare->onChannelClientPermListFinishedEvent) m_rare->onChannelClientPermListFinishedEvent(id, first, second);
        break;
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleChannelGroupPermList(ParameterParser& command)
{
    return objectPermList(command, kChannelGroupPerms);
}

uint32_t Server_Relay_Handlers::handleChannelPermList(ParameterParser& command)
{
    return objectPermList(command, kChannelPerms);
}

uint32_t Server_Relay_Handlers::handleClientPermList(ParameterParser& command)
{
    return objectPermList(command, kClientPerms);
}

uint32_t Server_Relay_Handlers::handleChannelClientPermList(ParameterParser& command)
{
    return objectPermList(command, kChannelClientPerms);
}

uint32_t Server_Relay_Handlers::handlePermissionList(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    Row_Reader read;
    for (int boundary = 0; boundary < kPermissionGroupCount; ++boundary) {
        read.start(*group);
        const uint32_t groupEnd = read.u32("group_id_end");
        if (read.error()) return read.error();
        if (m_rare && m_rare->onPermissionListGroupEndIDEvent) m_rare->onPermissionListGroupEndIDEvent(id, groupEnd);
        // The catalogue needs at least one group after the boundaries.
        group = groups.next();
        if (group == nullptr) return ERROR_parameter_not_found;
    }

    // The ids are implied by position: the first permission after the boundaries is 1.
    uint32_t ordinal = 0;
    Prefixed_Text derived(kNeededModifyPowerPrefix);
    for (; group != nullptr; group = groups.next()) {
        read.start(*group);
        const Row_Text name = read.text("permname");
        const Row_Text description = read.text("permdesc");
        if (read.error()) return read.error();
        if (!m_rare || !m_rare->onPermissionListEvent) continue;
        ++ordinal;
        m_rare->onPermissionListEvent(id, ordinal, name.c_str(), description.c_str());
        if (name.size() < 3) return ERROR_parameter_invalid_size;
        // Beside each permission, the power needed to modify it: its name without the type prefix.
        m_rare->onPermissionListEvent(id, ordinal | kNeededModifyPowerBit, derived.with(name.view().substr(2)), "");
    }
    if (m_rare && m_rare->onPermissionListFinishedEvent) m_rare->onPermissionListFinishedEvent(id);
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleEffectivePermissions(ParameterParser& command)
{
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    Row_Reader header(*group);
    const uint64_t cldbid = header.u64("cldbid");
    const uint64_t channelId = header.u64("cid");
    if (header.error()) return header.error();
    const std::string returnCode = optionalText(*group, "return_code");
    std::vector<vl_effective_permission_t> entries;
    Row_Reader read;
    for (; group != nullptr; group = groups.next()) {
        read.start(*group);
        const uint32_t permission = read.u32("p");
        const int32_t value = read.i32("v");
        if (read.error()) return read.error();
        entries.push_back({permission, value});
    }
    if (m_rare && m_rare->onEffectivePermissionsEvent) {
        m_rare->onEffectivePermissionsEvent(m_host.handlerID(), cldbid, channelId, entries.data(),
                                            static_cast<uint32_t>(entries.size()), nullWhenEmpty(returnCode));
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handlePermOverview(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    Row_Reader header(*group);
    const uint64_t cldbid = header.u64("cldbid");
    const uint64_t channelId = header.u64("cid");
    if (header.error()) return header.error();
    // Looked up on its own, so that it moves no hint of the others.
    const std::string returnCode = optionalText(*group, "return_code");

    if (!header.atEnd()) {
        Row_Reader read;
        for (; group != nullptr; group = groups.next()) {
            read.start(*group);
            const int32_t type = read.i32("t");
            const uint64_t id1 = read.u64("id1");
            const uint64_t id2 = read.u64("id2");
            const uint16_t permission = read.u16("p");
            const int32_t value = read.i32("v");
            const bool negated = read.flag("n");
            const bool skip = read.flag("s");
            if (read.error()) return read.error();
            if (m_rare && m_rare->onPermissionOverviewEvent) {
                m_rare->onPermissionOverviewEvent(id, cldbid, channelId, type, id1, id2, permission, value, negated,
                                                  skip, returnCode.c_str());
            }
        }
    }
    if (m_rare && m_rare->onPermissionOverviewFinishedEvent) m_rare->onPermissionOverviewFinishedEvent(id);
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleClientNeededPermissions(ParameterParser& command)
{
    const uint64_t id = m_host.handlerID();
    const uint32_t error = forEachRow(command, [&](Row_Reader& read, ParameterParser&) -> uint32_t {
        const uint32_t permission = read.u32("permid");
        const int32_t value = read.i32("permvalue");
        if (read.error()) return read.error();
        if (m_rare && m_rare->onClientNeededPermissionsEvent) m_rare->onClientNeededPermissionsEvent(id, permission, value);
        return ERROR_ok;
    });
    if (error) return error;
    if (m_rare && m_rare->onClientNeededPermissionsFinishedEvent) m_rare->onClientNeededPermissionsFinishedEvent(id);
    return ERROR_ok;
}

}  // namespace com::velmora
