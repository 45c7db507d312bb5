// Client: one client that a server connection sees: its property set, its channel and subscriptions, the
// clients it muted and that muted it (kept on both sides), its command text (built when read), activity
// time, 3D position and last ping-deviation byte. Tearing it down removes it from every channel and client.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "velmora_common_lib/src/chanclients/model_clock.h"
#include "velmora_common_lib/src/chanclients/object_ptr.h"
#include "velmora_common_lib/src/variables.h"

namespace com::velmora {

// Told when a client is torn down.
class I_Client_Observer {
public:
    virtual ~I_Client_Observer() = default;
    virtual void onClientRemoved(uint16_t clientID) = 0;
};

class Client : public Variables {
public:
    using Position = std::array<float, 3>;

    // A client with the given properties (client prototype) whose channel is `channel`; it joins that
    // channel's client list only through joinChannel. `error` is always set to 0.
    Client(uint64_t scHandlerID, uint16_t clientID, const Channel_Ptr& channel, const Variables& properties,
           unsigned int& error, const Model_Clock& clock = Model_Clock::steady());
    // A detached snapshot; destroying it touches no other object.
    Client(const Client& other);
    Client& operator=(const Client& other);
    // Leaves the channel, drops the subscriptions and both sides of every mute, tells the observer.
    ~Client() override;

    uint16_t getClientID() const { return m_ClientID; }
    uint64_t getHandlerID() const { return m_scHandlerID; }
    // Enters the client in its channel's client list (`self` is the client's own reference). Nothing when the
    // channel is gone; the client's id must not be in the list yet (a broken invariant otherwise).
    void joinChannel(const Client_Ptr& self);

    // The id of the client's channel; 0 when it is in none or the channel is gone.
    ChannelID getClientChannelID() const;
    Channel_Ptr getChannel() const { return m_CurrentChannel.withFlag(true); }
    // The client's channel while it lives (getChannel().get() without the copy). The pointer kept beside the
    // link is read after a plain check that the link's holder lives, instead of locking the link, which updates
    // its reference counts twice (atomically once the process has threads, each update a barrier that a
    // client move would wait on behind its cache misses).
    Channel* channelObject() const { return m_CurrentChannel.alive() ? m_currentChannelObject : nullptr; }
    // Asks the processor for the members a move reads, so that their misses overlap with the channels'.
    void prefetchForMove() const {
        __builtin_prefetch(&m_CurrentChannel);
        __builtin_prefetch(&m_ChannelSubscriptions);
        __builtin_prefetch(&m_currentEntrySubscription);
    }
    void setChannel(const Channel_Ptr& channel) { setChannel(channel, channel.object()); }
    // As above, for a caller that knows the object the link names (null for an empty link).
    void setChannel(const Channel_Ptr& channel, Channel* object) {
        m_CurrentChannel = channel;
        m_currentChannelObject = object;
    }
    // Records a subscription; a second one for the same channel is logged and ignored.
    void channelSubscribe(const Channel_Ptr& channel);
    // Drops a subscription; an unknown channel is logged and ignored.
    void channelUnsubscribe(ChannelID channelID);
    // The client entered channel `channelID`; `subscribedByEntering` says that entering made its
    // subscription there. From now on the client has a text.
    void enteredChannel(ChannelID channelID, bool subscribedByEntering);
    // The client left channel `channelID`. A subscription that entering made stays, but only for the channel
    // left last: the one kept from the channel left before goes when the client enters its next channel (or
    // at once, should it leave again first). Without that bound every client would stay subscribed to every
    // channel it ever passed through.
    void leftChannel(ChannelID channelID);
    // Entering `channel` (`self` is the client's own reference) needs a subscription there: when a
    // subscription is due to go, its entries on both sides move over to `channel` instead of being freed
    // and made anew. False when there is none to move.
    bool moveOutgoingSubscription(Channel& channel, const Channel_Ptr& channelRef, const Client_Ptr& self);
    bool isSubscribed(ChannelID channelID) const { return m_ChannelSubscriptions.count(channelID) != 0; }
    std::vector<Channel_Ptr> getSubscriptions() const;
    int32_t getSubscriptionCount() const { return static_cast<int32_t>(m_ChannelSubscriptions.size()); }

    void touchActivity();
    // The activity time becomes the later of itself and `timeMs`; returns the previous value.
    int64_t advanceActivity(int64_t timeMs);
    int64_t getIdleMilliseconds() const;
    int64_t getActivityTime() const { return m_ActivityTime; }

    // The client's text: clid and the properties whose flags share a bit with 0x22, built from the current
    // values on every call. Empty until the client first entered a channel.
    std::string getClientString() const;
    // 0, or the first rule an edit breaks: 1540 malformed text, 1541 text too long (nickname 3-30 code
    // points, phonetic 30, away message 80, talk request 50, description 200), 1538 a read-only property set.
    static unsigned int checkClientProperties(const Variables& properties);
    // Cleans the nickname of control characters and outer blanks, the away message and description of
    // control characters.
    void normalizeTextProperties();
    void setTalking(bool talking);
    bool isTalking() const;
    bool isNormalClient() const;
    bool isQueryClient() const;

    // Records on both sides that this client (`self`) muted `other` (which must resolve).
    void muteClient(const Client_Ptr& self, const Client_Ptr& other);
    // Undoes a mute of `clientID`; nothing when there is none.
    void unmuteClient(uint16_t clientID);
    bool isMuting(uint16_t clientID) const { return m_clientMuteSet.count(clientID) != 0; }
    bool isMutedByNobody() const { return m_clientMutedBySet.empty(); }
    void appendMutedByIDs(std::vector<uint16_t>& ids) const;
    bool isMutedBy(uint16_t clientID) const { return m_clientMutedBySet.count(clientID) != 0; }

    // A null pointer changes nothing.
    void set3DPosition(const float* xyz);
    Position get3DPosition() const { return m_Position; }
    void setPingDeviation(uint8_t value) { m_PingDeviation = value; }
    uint8_t getPingDeviation() const { return m_PingDeviation; }
    uint64_t getTag() const { return m_Tag; }
    void setObserver(I_Client_Observer* observer) { m_pObserver = observer; }
    I_Client_Observer* getObserver() const { return m_pObserver; }
    void setAuxValue(int32_t value) { m_AuxValue = value; }
    int32_t getAuxValue() const { return m_AuxValue; }
    void insertString(const std::string& text) { m_StringSet.insert(text); }
    bool eraseString(const std::string& text) { return m_StringSet.erase(text) != 0; }
    bool containsString(const std::string& text) const { return m_StringSet.count(text) != 0; }
    bool isCopy() const { return m_bIsCopy; }

    // What the voice path reads of a sender for each packet it receives, converted from the properties once
    // per change of them. Callers hold the lock that guards the tree (the reading is kept in the client).
    struct Voice_Properties {
        bool talker = false;           // CLIENT_IS_TALKER
        bool inputMuted = false;       // CLIENT_INPUT_MUTED
        bool away = false;             // CLIENT_AWAY
        bool inputHardware = false;    // CLIENT_INPUT_HARDWARE
        bool outputMuted = false;      // CLIENT_OUTPUT_MUTED
        bool prioritySpeaker = false;  // CLIENT_IS_PRIORITY_SPEAKER
        int32_t talkPower = 0;         // CLIENT_TALK_POWER
        double volumeModifier = 0;     // CLIENT_VOLUME_MODIFICATOR
    };
    const Voice_Properties& voiceProperties() const;

private:
    // A subscription that entering a channel made, by channel id (0 names the root, hence the flag).
    struct EntrySubscription {
        ChannelID channelID = 0;
        bool held = false;
        bool is(ChannelID id) const { return held && channelID == id; }
    };

    void teardown() noexcept;
    // Drops the subscription to `channelID` on both sides; nothing when there is none.
    void dropSubscription(ChannelID channelID);

    uint16_t m_ClientID = 0;
    uint64_t m_scHandlerID = 0;
    Channel_Ptr m_CurrentChannel;
    Channel* m_currentChannelObject = nullptr;  // what m_CurrentChannel names while its holder lives
    bool m_bIsCopy = false;
    int64_t m_ActivityTime = 0;
    std::map<ChannelID, Channel_Ptr> m_ChannelSubscriptions;
    bool m_hasEntered = false;
    EntrySubscription m_currentEntrySubscription;  // made by entering the channel the client is in
    EntrySubscription m_keptEntrySubscription;     // made by entering the channel the client left last
    EntrySubscription m_outgoingSubscription;      // kept before that: goes on the next entry
    uint64_t m_Tag = 0;
    I_Client_Observer* m_pObserver = nullptr;
    int32_t m_AuxValue = 0;
    Position m_Position{0.0f, 0.0f, 0.0f};
    uint8_t m_PingDeviation = 255;
    std::set<std::string> m_StringSet;
    std::map<uint16_t, Client_Ptr> m_clientMuteSet;
    std::map<uint16_t, Client_Ptr> m_clientMutedBySet;
    const Model_Clock* m_clock = nullptr;
    mutable Variables_Reading<Voice_Properties> m_voiceProperties;
};

}  // namespace com::velmora
