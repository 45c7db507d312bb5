// Channel: identity, neighbours, clients and subscribers, property rules, empty-since timer and text clean-up.
#include "velmora_common_lib/src/chanclients/channel.h"

#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/chanclients/client.h"
#include "velmora_common_lib/src/custom_string_helpers.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/strings/utf8.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {
namespace {

// Keeps the links between a channel, its clients, its subscribers and its place in the tree in
// step. Entering, leaving and moving go through clientJoined() and clientLeft(), which adjust the
// family counts up to the root and tell the client. Callers pass the channel's own reference as
// `self`, to be handed on to clients and neighbours. Before a channel is deleted its clients must
// be gone, and unlinkSiblings() has to run before detach(), which clears the links it works from.
const char* const kLogChannel = "Channel";

// Stored in place of a channel's password: the model never keeps the real one.
const char kPasswordPlaceholder[] = "(not stored)";

// The line comes in as an argument because __LINE__ here would name this helper; __FILE__ can be
// taken here, as the helper is visible in this source file alone.
void channelAssert(bool condition, const char* expression, int line, uint64_t logId) {
    if (!condition) logging::assertionFailed(expression, __FILE__, line, "", kLogChannel, logId);
}

}  // namespace

Channel::Channel(uint64_t scHandlerID, ChannelID id, const Channel_Ptr& parent, const Variables& properties,
                 const Model_Clock& clock)
    : Variables(properties),
      ChannelContainer(parent),
      m_scHandlerID(scHandlerID),
      m_ChannelID(id),
      m_EmptySince(clock.nowMs()) {
    // Overwrites whatever password came in with the properties. The "- 1" drops the terminating
    // NUL from the array size, so 12 characters are stored, not 13.
    const int error = setVariableAsString(CHANNEL_PASSWORD, StringRef(kPasswordPlaceholder, sizeof kPasswordPlaceholder - 1));
    channelAssert(error == ERROR_ok, "error==ERROR_ok", __LINE__, m_scHandlerID);
}

Channel::Channel(const Channel& other)
    : Variables(other),
      ChannelContainer(other),
      m_scHandlerID(other.m_scHandlerID),
      m_ChannelID(other.m_ChannelID),
      m_bRemoved(other.m_bRemoved),
      m_PrevSibling(other.m_PrevSibling),
      m_NextSibling(other.m_NextSibling),
      m_ChannelClientList(other.m_ChannelClientList),
      m_SubscriberList(other.m_SubscriberList),
      m_EmptySince(other.m_EmptySince),
      m_FamilyClientCount(other.m_FamilyClientCount) {
    // The copied references still name the live parent and subscribers. Without this mark,
    // detach() on the snapshot would unsubscribe those clients and take the family off the
    // ancestors' counts a second time.
    m_bIsCopy = true;
}

Channel::~Channel() = default;

void Channel::setChannelID(ChannelID id) { m_ChannelID = id; }

std::string Channel::getCachedChannelString() const {
    // The command builder's layout (parameters and one bare token, single blanks), written directly.
    const std::string properties = addToCommand(0x2, false, toNameValuePair);
    std::string text;
    // The fixed parts take 11 characters, which leaves 21 for the two ids; longer ids just make
    // the string grow.
    text.reserve(32 + properties.size());
    text += "cid=";
    text += std::to_string(m_ChannelID);
    text += " cpid=";
    text += std::to_string(getParentChannelID());
    // The blank is added together with the properties, so a channel without any gives "cid=7
    // cpid=3" with no trailing blank.
    if (!properties.empty()) {
        text += ' ';
        text += properties;
    }
    return text;
}

std::string Channel::getClientsString() const {
    // Each client text as a bare token, each followed by "|" (the last one too).
    std::string text;
    for (const auto& [id, ref] : m_ChannelClientList) {
        // An entry whose client no longer resolves adds no text but still gets its "|", so the
        // number of bars matches the number of entries.
        if (Client* client = ref.withFlag(true).get()) text += client->getClientString();
        text.push_back('|');
    }
    return text;
}

ChannelID Channel::getParentChannelID() const {
    Channel* parent = parentObject();
    // The root is recognised by having no parent container. A channel directly below it therefore
    // reports 0 and not the root's own id; the two methods below apply the same test and must stay
    // in line with it.
    if (parent == nullptr || !parent->hasParentContainer()) return 0;
    return parent->getChannelID();
}

Channel* Channel::parentChannelObject() const {
    Channel* parent = parentObject();
    return parent != nullptr && parent->hasParentContainer() ? parent : nullptr;
}

Channel_Ptr Channel::getParentChannel() const {
    const Channel_Ptr ref = getParentContainer().withFlag(true);
    Channel* parent = ref.get();
    if (parent == nullptr || !parent->hasParentContainer()) return {};
    return ref;
}

void Channel::setParentChannel(const Channel_Ptr& parent) {
    // The family's clients leave the old ancestors' counts and join the new ones'.
    const int64_t family = m_FamilyClientCount;
    // Has to run before the link is replaced, since parentObject() follows the current link. If 3
    // clients move between two branches, an ancestor shared by both loses 3 and regains 3, ending
    // unchanged.
    if (Channel* old = parentObject()) old->addToFamilyCounts(-family);
    setParentContainer(parent.withFlag(true));
    if (Channel* now = parentObject()) now->addToFamilyCounts(family);
}

void Channel::addToFamilyCounts(int64_t delta) {
    if (delta == 0) return;
    // Climbs by parentObject() and not parentChannelObject(), which would stop short of the root
    // and leave its count stale.
    for (Channel* channel = this; channel != nullptr; channel = channel->parentObject()) {
        // The sum is formed in 64 signed bits, so a negative delta works on the unsigned count: 5
        // with delta -2 gives 3.
        channel->m_FamilyClientCount = static_cast<uint32_t>(channel->m_FamilyClientCount + delta);
    }
}

// Overwrites the neighbours' links without looking at the old ones, so a channel being moved must
// first leave its old place through unlinkSiblings(). This channel's own CHANNEL_ORDER is not
// touched here.
void Channel::linkSiblings(const Channel_Ptr& prev, const Channel_Ptr& next, const Channel_Ptr& self) {
    m_PrevSibling = prev;
    m_NextSibling = next;
    if (Channel* p = prev.get()) p->m_NextSibling = self;
    if (Channel* n = next.get()) {
        n->m_PrevSibling = self;
        n->setVariableAsUInt64(CHANNEL_ORDER, m_ChannelID);
    }
}

// With siblings 4, 7, 9, unlinking 7 joins 4 and 9 and sets the order of 9 to 4; unlinking the
// first one sets its follower's order to 0. The channel's own two links stay as they were until
// linkSiblings() or detach() replaces them.
void Channel::unlinkSiblings() {
    Channel* prev = m_PrevSibling.get();
    Channel* next = m_NextSibling.get();
    if (prev) prev->m_NextSibling = m_NextSibling;
    if (next) {
        next->m_PrevSibling = m_PrevSibling;
        next->setVariableAsUInt64(CHANNEL_ORDER, prev ? prev->getChannelID() : ChannelID{0});
    }
}

void Channel::addSubChannel(const Channel_Ptr& channel, unsigned int& error) {
    Channel* sub = channel.get();
    bool refused = false;
    // A sub-channel may not outrank its parent: a permanent parent takes any kind, a
    // semi-permanent one refuses permanent channels, and a temporary one refuses permanent and
    // semi-permanent ones. A refusal returns before the container is touched.
    if (isSemiPermanent()) {
        refused = sub != nullptr && sub->isPermanent();
    } else if (!isPermanent()) {
        refused = sub != nullptr && (sub->isPermanent() || sub->isSemiPermanent());
    }
    if (refused) {
        error = ERROR_channel_parent_not_permanent;
        return;
    }
    ChannelContainer::addSubChannel(channel.withFlag(true), error);
}

void Channel::detach() {
    if (m_bIsCopy) return;
    channelAssert(m_ChannelClientList.empty(), "m_ChannelClientList.empty()", __LINE__, m_scHandlerID);
    // Clients are told while the list is being walked, so channelUnsubscribe() must not erase
    // entries from it; the list is emptied in one step afterwards.
    for (const auto& [id, ref] : m_SubscriberList) {
        if (Client* client = ref.withFlag(true).get()) client->channelUnsubscribe(m_ChannelID);
    }
    m_SubscriberList.clear();
    // A copy of the reference, because the member itself is cleared a few lines below.
    const Channel_Ptr parentRef = getParentContainer();
    if (Channel* parent = parentRef.get()) {
        parent->removeSubChannel(m_ChannelID);
        // Channels below this one may still hold clients, and these leave the ancestors' counts
        // along with it. The climb starts at the parent, so this channel's own count stays.
        parent->addToFamilyCounts(-static_cast<int64_t>(m_FamilyClientCount));
        setParentContainer(Channel_Ptr());
    }
    m_PrevSibling = Channel_Ptr();
    m_NextSibling = Channel_Ptr();
}

unsigned int Channel::addChannelClient(const Client_Ptr& client, const Channel_Ptr& self) {
    Client* c = client.object();
    if (c == nullptr) return ERROR_client_invalid_id;
    const uint16_t id = c->getClientID();
    // The checks come before the first change, so a refused client leaves the list, the counts and
    // the subscriptions as they were.
    if (m_ChannelClientList.count(id) != 0) return ERROR_client_invalid_id;
    m_ChannelClientList.emplace(id, client.withFlag(true));
    clientJoined(*c, client, self);
    return 0;
}

unsigned int Channel::removeChannelClient(uint16_t clientID) {
    auto entry = m_ChannelClientList.find(clientID);
    if (entry == m_ChannelClientList.end()) return ERROR_client_invalid_id;
    // Read before the erase, which destroys the reference. It may be null for a client that no
    // longer resolves; the entry still goes and the count still drops.
    Client* client = entry->second.get();
    m_ChannelClientList.erase(entry);
    clientLeft(client);
    return 0;
}

unsigned int Channel::moveClientHere(Channel& from, uint16_t clientID, const Channel_Ptr& self, Client* known) {
    // Once the node has been extracted, the later insert must succeed, so a clash of ids is ruled
    // out first.
    if (&from == this || m_ChannelClientList.count(clientID) != 0) return ERROR_client_invalid_id;
    auto node = from.m_ChannelClientList.extract(clientID);
    if (node.empty()) return ERROR_client_invalid_id;
    // The entry names the live client of its id while it resolves, which plain reads tell.
    Client* client = known != nullptr ? (node.mapped().resolves() ? known : nullptr) : node.mapped().get();
    // Leaving must come before joining: clientLeft() clears the client's channel and would
    // otherwise wipe the one clientJoined() has just set.
    from.clientLeft(client);
    const auto entered = m_ChannelClientList.insert(std::move(node)).position;
    if (client != nullptr) {
        clientJoined(*client, entered->second, self);
    } else {
        // A client that no longer resolves cannot be told anything, but its entry has moved.
        // clientLeft() took 1 off the old ancestors, so the new ones must gain it to keep the
        // counts equal to the list sizes.
        addToFamilyCounts(1);
    }
    return 0;
}

void Channel::clientJoined(Client& client, const Client_Ptr& ref, const Channel_Ptr& self) {
    addToFamilyCounts(1);
    client.setChannel(self, this);
    const uint16_t id = client.getClientID();
    // Decided before the subscription is made, because enteredChannel() is told whether the client
    // was subscribed on entry, and the list would no longer show it afterwards.
    const bool subscribe = m_SubscriberList.count(id) == 0;
    if (subscribe && !client.moveOutgoingSubscription(*this, self, ref)) addSubscriber(ref, self);
    client.enteredChannel(m_ChannelID, subscribe);
}

void Channel::clientLeft(Client* client) {
    // Counts entries rather than living clients, so it runs for a null client too.
    addToFamilyCounts(-1);
    if (client != nullptr) {
        client->setChannel(Channel_Ptr(), nullptr);
        client->leftChannel(m_ChannelID);
    }
}

unsigned int Channel::addSubscriber(const Client_Ptr& client, const Channel_Ptr& self) {
    Client* c = client.withFlag(true).get();
    if (c == nullptr) return ERROR_client_invalid_id;
    const uint16_t id = c->getClientID();
    // Checked before the client is told, so that it does not hear of the same subscription twice.
    if (m_SubscriberList.count(id) != 0) return ERROR_client_already_subscribed;
    c->channelSubscribe(self.withFlag(true));
    m_SubscriberList.emplace(id, client);
    return 0;
}

unsigned int Channel::removeSubscriber(uint16_t clientID) {
    auto entry = m_SubscriberList.find(clientID);
    if (entry == m_SubscriberList.end()) return ERROR_client_invalid_id;
    // The iterator is used again after this call, so the client's channelUnsubscribe() must leave
    // this entry in place.
    if (Client* client = entry->second.withFlag(true).get()) client->channelUnsubscribe(m_ChannelID);
    m_SubscriberList.erase(entry);
    return 0;
}

bool Channel::takeSubscriber(Channel& from, Client& client, const Client_Ptr& ref) {
    if (!ref.alive() || &from == this) return false;
    const uint16_t id = client.getClientID();
    // Tested before the extract below: a node taken out of `from` and then refused here would be
    // lost to both channels.
    if (m_SubscriberList.count(id) != 0) return false;
    auto node = from.m_SubscriberList.extract(id);
    if (node.empty()) return false;
    // Mostly the entry holds this very reference already; rewriting it would update its counts twice.
    if (!node.mapped().sameObject(ref) || node.mapped().found() != ref.found()) node.mapped() = ref;
    m_SubscriberList.insert(std::move(node));
    return true;
}

unsigned int Channel::dropSubscriber(uint16_t clientID) {
    auto entry = m_SubscriberList.find(clientID);
    if (entry == m_SubscriberList.end()) return ERROR_client_invalid_id;
    m_SubscriberList.erase(entry);
    return 0;
}

std::vector<uint16_t> Channel::getChannelClientIDs() const {
    std::vector<uint16_t> ids;
    ids.reserve(m_ChannelClientList.size());
    for (const auto& [id, ref] : m_ChannelClientList) ids.push_back(id);
    return ids;
}

std::vector<uint16_t> Channel::getChannelClientIDsIf(const std::function<bool(const Client_Ptr&)>& predicate) const {
    std::vector<uint16_t> ids;
    for (const auto& [id, ref] : m_ChannelClientList) {
        // Runs in the middle of the walk, so the predicate must not add clients to this channel or
        // remove them from it.
        if (predicate(ref)) ids.push_back(id);
    }
    return ids;
}

// Appends without clearing, so one vector can gather the ids of several channels.
void Channel::appendChannelClientIDs(std::vector<uint16_t>& ids) const {
    for (const auto& [id, ref] : m_ChannelClientList) ids.push_back(id);
}

void Channel::appendSubscriberIDs(std::vector<uint16_t>& ids) const {
    for (const auto& [id, ref] : m_SubscriberList) ids.push_back(id);
}

// The order of the checks decides which error is reported: an empty name with a topic of 300 bytes
// gives the size error, not the missing-name one.
unsigned int Channel::checkChannelProperties(const Variables& properties) {
    std::error_code ec;
    const size_t nameLength = strings::utf8_length(properties.getVariableAsString(CHANNEL_NAME), ec);
    if (ec) return ERROR_parameter_convert;
    const std::string description = properties.getVariableAsString(CHANNEL_DESCRIPTION);
    const std::string topic = properties.getVariableAsString(CHANNEL_TOPIC);
    if (!strings::is_valid_utf8(description)) return ERROR_parameter_convert;
    if (!strings::is_valid_utf8(topic)) return ERROR_parameter_convert;
    // Description and topic are limited in bytes, unlike the two names, which are measured by
    // utf8_length(). A topic of 128 two-byte letters takes 256 bytes and is refused.
    if (description.size() > 8192) return ERROR_parameter_invalid_size;
    if (topic.size() > 255) return ERROR_parameter_invalid_size;
    if (nameLength == 0) return ERROR_parameter_missing;
    if (nameLength > 40) return ERROR_parameter_invalid_size;
    ec.clear();
    const size_t phoneticLength = strings::utf8_length(properties.getVariableAsString(CHANNEL_NAME_PHONETIC), ec);
    if (ec) return ERROR_parameter_convert;
    if (phoneticLength > 40) return ERROR_parameter_invalid_size;
    const bool permanent = properties.getVariableAsBool(CHANNEL_FLAG_PERMANENT);
    const bool semiPermanent = properties.getVariableAsBool(CHANNEL_FLAG_SEMI_PERMANENT);
    const bool isDefault = properties.getVariableAsBool(CHANNEL_FLAG_DEFAULT);
    if (isDefault && !permanent) return ERROR_channel_default_require_permanent;
    if (permanent && semiPermanent) return ERROR_channel_invalid_flags;
    if (properties.getVariableAsBool(CHANNEL_FLAG_PASSWORD) && isDefault) return ERROR_channel_invalid_flags;
    if (properties.getVariableAsUInt(CHANNEL_CODEC_QUALITY) > 10) return ERROR_channel_invalid_flags;
    if (properties.getVariableAsUInt(CHANNEL_CODEC) > 5) return ERROR_channel_invalid_flags;
    // An unset limit passes; what is refused is an explicit 0 on a temporary channel.
    if (!permanent && !semiPermanent && properties.isVariableSet(CHANNEL_MAXCLIENTS) &&
        properties.getVariableAsUInt(CHANNEL_MAXCLIENTS) == 0) {
        return ERROR_channel_invalid_flags;
    }
    return 0;
}

bool Channel::checkPassword(const std::string& password) const {
    if (!getVariableAsBool(CHANNEL_FLAG_PASSWORD)) return true;
    return password == getVariableAsString(CHANNEL_PASSWORD);
}

bool Channel::isPermanent() const { return getVariableAsBool(CHANNEL_FLAG_PERMANENT); }
bool Channel::isSemiPermanent() const { return getVariableAsBool(CHANNEL_FLAG_SEMI_PERMANENT); }
bool Channel::isDefault() const { return getVariableAsBool(CHANNEL_FLAG_DEFAULT); }

bool Channel::hasDeleteDelay() const {
    if (isPermanent() || isSemiPermanent() || isDefault()) return false;
    return getVariableAsInt(CHANNEL_DELETE_DELAY) > 0;
}

void Channel::markEmpty(uint64_t timeMs, bool renewAncestors) {
    // Looks at the channel's own clients and not at those further down, so the caller has to know
    // that the channels below are empty as well.
    if (!m_ChannelClientList.empty()) return;
    m_EmptySince = timeMs;
    if (!renewAncestors) return;
    for (Channel_Ptr_Strong ancestor = getParentChannel().lock(); ancestor;
         ancestor = ancestor->getParentChannel().lock()) {
        // Time 0 marks an ancestor as occupied, and the walk ends there. With C below B (empty
        // since 5000) below A (0), markEmpty(9000, true) on C sets C and B to 9000 and leaves A
        // alone.
        if (ancestor->m_EmptySince == 0) break;
        ancestor->m_EmptySince = timeMs;
    }
}

bool Channel::getSecondsEmpty(uint64_t nowMs, unsigned int& seconds) const {
    if (m_EmptySince == 0) return false;
    // Part seconds are dropped: 4999 ms give 4. The subtraction is unsigned, so nowMs must not lie
    // before the empty-since time. When the answer is false, `seconds` keeps its old value.
    seconds = static_cast<unsigned int>((nowMs - m_EmptySince) / 1000u);
    return true;
}

bool Channel::isDeleteDelayExpired(uint64_t nowMs) const {
    if (m_EmptySince == 0) return false;
    const uint64_t delay = static_cast<uint64_t>(static_cast<int64_t>(getVariableAsInt(CHANNEL_DELETE_DELAY)));
    // The delay is in seconds, the times in milliseconds. With a delay of 60 and a channel empty
    // since 10000, it expires at exactly 70000. A delay of 0 counts as expired at once, and the
    // channel's kind is not looked at; hasDeleteDelay() answers that.
    return delay * 1000u + m_EmptySince <= nowMs;
}

void Channel::sanitizeTextProperty(Variables& properties, size_t index, bool removeLineBreaks) {
    // An unset property stays unset; writing back even an empty text would store a value that was
    // not there.
    if (!properties.isVariableSet(index)) return;
    std::string text = properties.getVariableAsString(index);
    if (strip_unwanted_characters(text, removeLineBreaks, removeLineBreaks) != 0) text.clear();
    const int error = properties.setVariableAsString(index, text);
    channelAssert(error == ERROR_ok, "error == ERROR_ok", __LINE__, 0);
}

void Channel::normalizeTextProperties() {
    if (isVariableSet(CHANNEL_NAME)) {
        std::string name = getVariableAsString(CHANNEL_NAME);
        strip_unwanted_characters(name, true, true);
        // Trimming follows the stripping because a removed control character can expose a blank: a
        // line break, a blank and "Lobby" become " Lobby" first and "Lobby" after the trim.
        trim_unicode_whitespace(name);
        const int error = setVariableAsString(CHANNEL_NAME, name);
        channelAssert(error == ERROR_ok, "error == ERROR_ok", __LINE__, 0);
    }
    // The description may span several lines and keeps its line breaks, while the topic loses
    // them.
    sanitizeTextProperty(*this, CHANNEL_DESCRIPTION, false);
    sanitizeTextProperty(*this, CHANNEL_TOPIC, true);
}

}  // namespace com::velmora
