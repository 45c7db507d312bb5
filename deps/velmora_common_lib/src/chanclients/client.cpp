// Client: subscriptions, two-sided mutes, command text, property checks and the teardown that leaves no
// reference to the client behind.
#include "velmora_common_lib/src/chanclients/client.h"

#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/chanclients/channel.h"
#include "velmora_common_lib/src/custom_string_helpers.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/strings/utf8.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {
namespace {

const char* const kLogChannel = "Client";

// The line number is a parameter because __LINE__ used in here would name this helper instead of
// the failed check.
void clientAssert(bool condition, const char* expression, int line, uint64_t logId) {
    if (!condition) logging::assertionFailed(expression, __FILE__, line, "", kLogChannel, logId);
}

}  // namespace

// The client knows its channel from here on, but the channel doesn't list it until joinChannel
// runs. That step needs a reference to the client, which the constructor doesn't have.
Client::Client(uint64_t scHandlerID, uint16_t clientID, const Channel_Ptr& channel, const Variables& properties,
               unsigned int& error, const Model_Clock& clock)
    : Variables(properties),
      m_ClientID(clientID),
      m_scHandlerID(scHandlerID),
      m_CurrentChannel(channel.withFlag(true)),
      m_currentChannelObject(channel.object()),
      m_ActivityTime(static_cast<int64_t>(clock.nowMs())),
      m_clock(&clock) {
    error = 0;
}

Client::Client(const Client& other) : Variables(other.prototype()), m_clock(other.m_clock) {
    *this = other;
    // Set after the assignment, which copies the other client's flag and would overwrite it.
    // Without the flag, destroying the snapshot would take the real client's id out of its channel
    // and out of the other clients' mute sets.
    m_bIsCopy = true;
}

// Copies the copy flag along with the rest, so assigning from a snapshot makes the target one too,
// and its teardown then does nothing. The cached voice reading is not assigned here.
Client& Client::operator=(const Client& other) {
    Variables::operator=(other);
    m_ClientID = other.m_ClientID;
    m_scHandlerID = other.m_scHandlerID;
    m_CurrentChannel = other.m_CurrentChannel;
    m_currentChannelObject = other.m_currentChannelObject;
    m_bIsCopy = other.m_bIsCopy;
    m_ActivityTime = other.m_ActivityTime;
    m_clock = other.m_clock;
    // Assigning a client to itself skips the containers and the remaining fields, which already
    // hold the right values.
    if (this != &other) {
        m_ChannelSubscriptions = other.m_ChannelSubscriptions;
        m_hasEntered = other.m_hasEntered;
        m_currentEntrySubscription = other.m_currentEntrySubscription;
        m_keptEntrySubscription = other.m_keptEntrySubscription;
        m_outgoingSubscription = other.m_outgoingSubscription;
        m_PingDeviation = other.m_PingDeviation;
        m_Tag = other.m_Tag;
        m_pObserver = other.m_pObserver;
        m_AuxValue = other.m_AuxValue;
        m_Position = other.m_Position;
        m_StringSet = other.m_StringSet;
        m_clientMuteSet = other.m_clientMuteSet;
        m_clientMutedBySet = other.m_clientMutedBySet;
    }
    return *this;
}

Client::~Client() { teardown(); }

// Other objects know this client by its id, so each side is told to drop that id. References that
// no longer resolve are skipped, since those objects have no entry left to clean. The observer
// comes last, when the channels and clients reached here no longer list the client.
void Client::teardown() noexcept {
    if (m_bIsCopy) return;
    for (const auto& [id, ref] : m_ChannelSubscriptions) {
        if (Channel* channel = ref.withFlag(true).get()) channel->dropSubscriber(m_ClientID);
    }
    if (Channel* channel = m_CurrentChannel.withFlag(true).get()) channel->removeChannelClient(m_ClientID);
    for (const auto& [id, ref] : m_clientMuteSet) {
        if (Client* muted = ref.withFlag(true).get()) muted->m_clientMutedBySet.erase(m_ClientID);
    }
    for (const auto& [id, ref] : m_clientMutedBySet) {
        if (Client* muting = ref.withFlag(true).get()) muting->m_clientMuteSet.erase(m_ClientID);
    }
    if (m_pObserver) m_pObserver->onClientRemoved(m_ClientID);
}

void Client::joinChannel(const Client_Ptr& self) {
    const Channel_Ptr channelRef = m_CurrentChannel.withFlag(true);
    Channel* channel = channelRef.get();
    if (channel == nullptr) return;
    // The channel gets its own reference as well as the client's. A failure is treated as a broken
    // invariant and not returned, so callers must not join the same client twice.
    const unsigned int error = channel->addChannelClient(self.withFlag(true), channelRef);
    clientAssert(error == ERROR_ok, "error == ERROR_ok", __LINE__, m_scHandlerID);
}

ChannelID Client::getClientChannelID() const {
    Channel* channel = channelObject();
    return channel ? channel->getChannelID() : 0;
}

// Writes only the client's half of the subscription; the channel's subscriber list is not touched
// here.
void Client::channelSubscribe(const Channel_Ptr& channel) {
    Channel* c = channel.withFlag(true).get();
    if (c == nullptr) return;
    const ChannelID id = c->getChannelID();
    if (m_ChannelSubscriptions.count(id) != 0) {
        logging::logMessage("channelSubscribe() Already subscribed to the channel", logging::LogLevel_ERROR,
                            kLogChannel, m_scHandlerID);
        return;
    }
    m_ChannelSubscriptions.emplace(id, channel);
}

void Client::channelUnsubscribe(ChannelID channelID) {
    // The three markers are cleared first. A stale one would let a later channel change drop a
    // subscription that was made separately for the same channel.
    if (m_currentEntrySubscription.is(channelID)) m_currentEntrySubscription = {};
    if (m_keptEntrySubscription.is(channelID)) m_keptEntrySubscription = {};
    if (m_outgoingSubscription.is(channelID)) m_outgoingSubscription = {};
    if (m_ChannelSubscriptions.erase(channelID) != 0) return;
    logging::logMessage("channelUnsubscribe(" + std::to_string(channelID) +
                            ") Could not find channel in subscription list",
                        logging::LogLevel_ERROR, kLogChannel, m_scHandlerID);
}

// Settles which entry-made subscriptions survive. Say a client enters A, B and C in turn, each
// time subscribed by entering. Leaving A keeps A; leaving B makes A outgoing and keeps B; entering
// C drops A. Returning to A instead of going to C finds it outgoing and makes it the current one
// again.
void Client::enteredChannel(ChannelID channelID, bool subscribedByEntering) {
    m_hasEntered = true;
    if (m_keptEntrySubscription.is(channelID)) {
        // Back in the channel whose subscription was kept: it is the current channel's again.
        m_keptEntrySubscription = {};
        // The subscription still exists from the earlier visit, so the caller may pass false here.
        // Without this correction it would lose its marker and no longer be dropped by later
        // moves.
        subscribedByEntering = true;
    } else if (m_outgoingSubscription.is(channelID)) {
        m_outgoingSubscription = {};
        subscribedByEntering = true;
    }
    // Runs after the two checks above, which clear the marker if the client came back to that very
    // channel; otherwise the subscription it needs now would be dropped.
    if (m_outgoingSubscription.held) dropSubscription(m_outgoingSubscription.channelID);
    m_outgoingSubscription = {};
    m_currentEntrySubscription = {channelID, subscribedByEntering};
}

void Client::leftChannel(ChannelID channelID) {
    // Nothing happens unless entering made the subscription. One made separately has no marker and
    // outlasts any number of moves.
    if (!m_currentEntrySubscription.is(channelID)) return;
    m_currentEntrySubscription = {};
    if (m_outgoingSubscription.held) dropSubscription(m_outgoingSubscription.channelID);
    // The order matters: the kept marker moves to outgoing before the channel just left takes its
    // place.
    m_outgoingSubscription = m_keptEntrySubscription;
    m_keptEntrySubscription = {channelID, true};
}

// Meant to run before enteredChannel, which would otherwise drop the outgoing subscription. False
// changes nothing on the client's side, and the caller then has to subscribe in the ordinary way.
bool Client::moveOutgoingSubscription(Channel& channel, const Channel_Ptr& channelRef, const Client_Ptr& self) {
    if (!m_outgoingSubscription.held) return false;
    auto entry = m_ChannelSubscriptions.find(m_outgoingSubscription.channelID);
    if (entry == m_ChannelSubscriptions.end()) return false;
    Channel* from = entry->second.object();
    if (from == nullptr || !channel.takeSubscriber(*from, *this, self)) return false;
    // Extracting the map node lets its key change without a new allocation. This happens only
    // after the channel side has accepted the subscriber, so both sides keep matching.
    auto node = m_ChannelSubscriptions.extract(entry);
    node.key() = channel.getChannelID();
    node.mapped() = channelRef.withFlag(true);
    m_ChannelSubscriptions.insert(std::move(node));
    // The subscription now belongs to the new channel, so enteredChannel must find nothing
    // outgoing to drop.
    m_outgoingSubscription = {};
    return true;
}

void Client::dropSubscription(ChannelID channelID) {
    auto entry = m_ChannelSubscriptions.find(channelID);
    if (entry == m_ChannelSubscriptions.end()) return;
    // The channel's side goes first, while the entry still holds the reference needed to reach it.
    if (Channel* channel = entry->second.withFlag(true).get()) channel->dropSubscriber(m_ClientID);
    m_ChannelSubscriptions.erase(entry);
}

std::vector<Channel_Ptr> Client::getSubscriptions() const {
    std::vector<Channel_Ptr> result;
    result.reserve(m_ChannelSubscriptions.size());
    for (const auto& [id, ref] : m_ChannelSubscriptions) result.push_back(ref.withFlag(true));
    return result;
}

void Client::touchActivity() { m_ActivityTime = static_cast<int64_t>(m_clock->nowMs()); }

// Time only moves forward here: at 500, a late report of 400 leaves 500, while 700 replaces it.
// Both calls return 500.
int64_t Client::advanceActivity(int64_t timeMs) {
    const int64_t before = m_ActivityTime;
    if (timeMs > m_ActivityTime) m_ActivityTime = timeMs;
    return before;
}

// The result is signed and turns negative if advanceActivity stored a time ahead of the clock.
int64_t Client::getIdleMilliseconds() const { return static_cast<int64_t>(m_clock->nowMs()) - m_ActivityTime; }

std::string Client::getClientString() const {
    if (!m_hasEntered) return {};
    // The command builder's layout (one parameter and one bare token), written directly.
    const std::string properties = addToCommand(0x22, false, toNameValuePair);
    std::string text;
    // The fixed part needs at most 11 characters: "clid=" is 5, a 16-bit id has up to 5 digits,
    // and the space is 1. The text therefore fits without growing.
    text.reserve(16 + properties.size());
    text += "clid=";
    text += std::to_string(m_ClientID);
    if (!properties.empty()) {
        text += ' ';
        text += properties;
    }
    return text;
}

// Checks run in a fixed order and the first failure wins: a two-letter nickname together with a
// set unique identifier reports the size error, not the read-only one.
unsigned int Client::checkClientProperties(const Variables& properties) {
    std::error_code ec;
    if (properties.isVariableSet(CLIENT_NICKNAME)) {
        const size_t length = strings::utf8_length(properties.getVariableAsString(CLIENT_NICKNAME), ec);
        if (ec) return ERROR_parameter_convert;
        // A nickname that is set but empty has length 0 and is refused; one that isn't set never
        // gets here.
        if (length < 3 || length > 30) return ERROR_parameter_invalid_size;
    }
    // The other texts are measured whether set or not (an unset text is empty).
    const struct {
        size_t index;
        size_t maxLength;
    } limits[] = {{CLIENT_NICKNAME_PHONETIC, 30},
                  {CLIENT_AWAY_MESSAGE, 80},
                  {CLIENT_TALK_REQUEST_MSG, 50},
                  {CLIENT_DESCRIPTION, 200}};
    for (const auto& limit : limits) {
        // The error code is shared by all the measurements, so each one starts with it cleared.
        ec.clear();
        const size_t length = strings::utf8_length(properties.getVariableAsString(limit.index), ec);
        if (ec) return ERROR_parameter_convert;
        if (properties.isVariableSet(limit.index) && length > limit.maxLength) return ERROR_parameter_invalid_size;
    }
    if (properties.isVariableSet(CLIENT_UNIQUE_IDENTIFIER) || properties.isVariableSet(CLIENT_FLAG_TALKING) ||
        properties.isVariableSet(CLIENT_INPUT_DEACTIVATED)) {
        return ERROR_parameter_invalid;
    }
    return 0;
}

void Client::normalizeTextProperties() {
    if (isVariableSet(CLIENT_NICKNAME)) {
        std::string nickname = getVariableAsString(CLIENT_NICKNAME);
        // Stripping comes before trimming: a blank behind a leading control character becomes an
        // outer blank only once that character is gone.
        strip_unwanted_characters(nickname, true, true);
        trim_unicode_whitespace(nickname);
        const int error = setVariableAsString(CLIENT_NICKNAME, nickname);
        clientAssert(error == ERROR_ok, "error == ERROR_ok", __LINE__, 0);
    }
    Channel::sanitizeTextProperty(*this, CLIENT_AWAY_MESSAGE, true);
    Channel::sanitizeTextProperty(*this, CLIENT_DESCRIPTION, true);
}

void Client::setTalking(bool talking) { setVariableAsBool(CLIENT_FLAG_TALKING, talking); }
bool Client::isTalking() const { return getVariableAsBool(CLIENT_FLAG_TALKING); }
bool Client::isNormalClient() const { return getVariableAsUInt(CLIENT_TYPE) == 0; }
bool Client::isQueryClient() const { return getVariableAsUInt(CLIENT_TYPE) == 1; }

const Client::Voice_Properties& Client::voiceProperties() const {
    // The conversion may read only from `v`. The result is kept until the properties change, so a
    // value taken from anywhere else could go stale unnoticed.
    return m_voiceProperties.of(*this, [](const Variables& v) {
        Voice_Properties p;
        p.talker = v.getVariableAsBool(CLIENT_IS_TALKER);
        p.inputMuted = v.getVariableAsBool(CLIENT_INPUT_MUTED);
        p.away = v.getVariableAsBool(CLIENT_AWAY);
        p.inputHardware = v.getVariableAsBool(CLIENT_INPUT_HARDWARE);
        p.outputMuted = v.getVariableAsBool(CLIENT_OUTPUT_MUTED);
        p.prioritySpeaker = v.getVariableAsBool(CLIENT_IS_PRIORITY_SPEAKER);
        p.talkPower = v.getVariableAsInt(CLIENT_TALK_POWER);
        p.volumeModifier = v.getVariableAsDouble(CLIENT_VOLUME_MODIFICATOR);
        return p;
    });
}

// Each side is checked separately, so muting twice adds nothing and a half that was missing is
// filled in.
void Client::muteClient(const Client_Ptr& self, const Client_Ptr& other) {
    Client* muted = other.withFlag(true).get();
    if (muted == nullptr) return;
    const uint16_t mutedID = muted->getClientID();
    if (m_clientMuteSet.count(mutedID) == 0) m_clientMuteSet.emplace(mutedID, other.withFlag(true));
    if (muted->m_clientMutedBySet.count(m_ClientID) == 0) {
        muted->m_clientMutedBySet.emplace(m_ClientID, self.withFlag(true));
    }
}

void Client::unmuteClient(uint16_t clientID) {
    auto entry = m_clientMuteSet.find(clientID);
    if (entry == m_clientMuteSet.end()) return;
    // If the muted client is gone, only this side is left to clean. If it lives, its matching
    // entry must exist, because muteClient writes both.
    if (Client* muted = entry->second.withFlag(true).get()) {
        auto iter_mutedby = muted->m_clientMutedBySet.find(m_ClientID);
        clientAssert(iter_mutedby != muted->m_clientMutedBySet.end(),
                     "iter_mutedby != handle->m_clientMutedBySet.end()", __LINE__, m_scHandlerID);
        muted->m_clientMutedBySet.erase(iter_mutedby);
    }
    // Erased last, since `entry` holds the reference through which the other client was reached.
    m_clientMuteSet.erase(entry);
}

void Client::appendMutedByIDs(std::vector<uint16_t>& ids) const {
    for (const auto& [id, ref] : m_clientMutedBySet) ids.push_back(id);
}

void Client::set3DPosition(const float* xyz) {
    // A non-null pointer must lead to three readable floats; the length can't be checked here.
    if (xyz == nullptr) return;
    m_Position = {xyz[0], xyz[1], xyz[2]};
}

}  // namespace com::velmora
