// The host's callback tables as the model handlers use them: every event reaches the entry at its own position
// of its own table with its arguments in order, and a null entry or table is skipped.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_model_events.h"

namespace velmora_test {
namespace {

using namespace com::velmora;

std::vector<std::string> g_calls;

// Positions of the rare and hidden tables are recorded as 100 + n and 200 + n.
std::string tableEntry(int position) {
    if (position >= 200) return "hidden" + std::to_string(position - 200);
    if (position >= 100) return "rare" + std::to_string(position - 100);
    return "ui" + std::to_string(position);
}

template <class T>
void show(std::ostream& out, T value) {
    out << ' ' << +value;
}
void show(std::ostream& out, const char* text) { out << ' ' << (text ? text : "(null)"); }

// A recorder for table entry `P` with the argument types of that entry: it notes the entry and the arguments.
template <int P, class... A>
void record(A... args) {
    std::ostringstream out;
    out << tableEntry(P);
    (show(out, args), ...);
    g_calls.push_back(out.str());
}

// Sets `member` to the recorder of position `P` with exactly the member's argument types.
template <int P, class... A>
void set(void (*&member)(A...)) {
    member = record<P, A...>;
}

// Every entry the model's events use holds a recorder of its own position.
struct Tables {
    Tables() {
        set<2>(ui.onConnectionStatusChangedEvent);
        set<4>(ui.onChannelListEntryEvent);
        set<5>(ui.onChannelCreatedEvent);
        set<6>(ui.onChannelDeletedEvent);
        set<7>(ui.onChannelMoveEvent);
        set<8>(ui.onChannelPropertiesUpdatedEvent);
        set<9>(ui.onChannelEditedEvent);
        set<10>(ui.onClientPropertiesUpdatedEvent);
        set<11>(ui.onClientMoveEvent);
        set<12>(ui.onClientMoveSubscriptionEvent);
        set<13>(ui.onClientMoveTimeoutEvent);
        set<14>(ui.onClientMoveMovedEvent);
        set<15>(ui.onClientKickFromChannelEvent);
        set<16>(ui.onClientKickFromServerEvent);
        set<17>(ui.onClientIdsEvent);
        set<18>(ui.onClientIdsFinishedEvent);
        set<22>(ui.onServerShutdownEvent);
        set<28>(ui.onChannelSubscribeEvent);
        set<29>(ui.onChannelSubscribeFinishedEvent);
        set<30>(ui.onChannelUnsubscribeEvent);
        set<31>(ui.onChannelUnsubscribeFinishedEvent);
        set<32>(ui.onChannelDescriptionUpdatedEvent);
        set<33>(ui.onChannelPasswordChangedEvent);
        set<101>(rare.onClientBanFromServerEvent);
        set<154>(rare.onRawCommandEvent);
        set<201>(hidden.onPrivateChannelCreatedEvent);
    }
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ClientUIFunctionsHidden hidden{};
};

TEST(UI_Model_Events_Test, EveryEventReachesItsOwnEntryWithItsArguments) {
    struct Case {
        std::function<void(I_Model_Events&)> trigger;
        const char* expected;  // the entry and the arguments it received
    };
    const Case cases[] = {
        {[](I_Model_Events& e) { e.onConnectStatusChangeEvent(3, 4, 1797); }, "ui2 3 4 1797"},
        {[](I_Model_Events& e) { e.onChannelListEntryEvent(3, 10, 2); }, "ui4 3 10 2"},
        {[](I_Model_Events& e) { e.onChannelCreatedEvent(3, 10, 2, 7, "inv", "uid="); }, "ui5 3 10 2 7 inv uid="},
        {[](I_Model_Events& e) { e.onChannelDeletedEvent(3, 10, 7, "inv", "uid="); }, "ui6 3 10 7 inv uid="},
        {[](I_Model_Events& e) { e.onChannelMoveEvent(3, 10, 4, 7, "inv", "uid="); }, "ui7 3 10 4 7 inv uid="},
        {[](I_Model_Events& e) { e.onUpdateChannelEvent(3, 10); }, "ui8 3 10"},
        {[](I_Model_Events& e) { e.onUpdateChannelEditedEvent(3, 10, 7, "inv", "uid="); }, "ui9 3 10 7 inv uid="},
        {[](I_Model_Events& e) { e.onUpdateClientEvent(3, 5, 7, "inv", "uid="); }, "ui10 3 5 7 inv uid="},
        {[](I_Model_Events& e) { e.onClientMoveEvent(3, 5, 1, 2, 1, "m"); }, "ui11 3 5 1 2 1 m"},
        {[](I_Model_Events& e) { e.onClientMoveSubscriptionEvent(3, 5, 1, 2, 2); }, "ui12 3 5 1 2 2"},
        {[](I_Model_Events& e) { e.onClientMoveTimeoutEvent(3, 5, 1, 0, 2, "gone"); }, "ui13 3 5 1 0 2 gone"},
        {[](I_Model_Events& e) { e.onClientMoveMovedEvent(3, 5, 1, 2, 0, 7, "inv", "uid=", "go"); },
         "ui14 3 5 1 2 0 7 inv uid= go"},
        {[](I_Model_Events& e) { e.onClientKickFromChannelEvent(3, 5, 2, 1, 0, 7, "inv", "uid=", "out"); },
         "ui15 3 5 2 1 0 7 inv uid= out"},
        {[](I_Model_Events& e) { e.onClientKickFromServerEvent(3, 5, 2, 0, 2, 7, "inv", "uid=", "bye"); },
         "ui16 3 5 2 0 2 7 inv uid= bye"},
        {[](I_Model_Events& e) { e.onClientIDsEvent(3, "uid=", 5, "name"); }, "ui17 3 uid= 5 name"},
        {[](I_Model_Events& e) { e.onClientIDsFinishedEvent(3); }, "ui18 3"},
        {[](I_Model_Events& e) { e.onServerStopEvent(3, "bye"); }, "ui22 3 bye"},
        {[](I_Model_Events& e) { e.onChannelSubscribeEvent(3, 12); }, "ui28 3 12"},
        {[](I_Model_Events& e) { e.onChannelSubscribeFinishedEvent(3); }, "ui29 3"},
        {[](I_Model_Events& e) { e.onChannelUnsubscribeEvent(3, 12); }, "ui30 3 12"},
        {[](I_Model_Events& e) { e.onChannelUnsubscribeFinishedEvent(3); }, "ui31 3"},
        {[](I_Model_Events& e) { e.onChannelDescriptionUpdateEvent(3, 12); }, "ui32 3 12"},
        {[](I_Model_Events& e) { e.onChannelPasswordChangedEvent(3, 12); }, "ui33 3 12"},
        {[](I_Model_Events& e) { e.onClientBanFromServerEvent(3, 5, 1, 0, 2, 9, "admin", "adm=", 60, "out"); },
         "rare1 3 5 1 0 2 9 admin adm= 60 out"},
        {[](I_Model_Events& e) { e.onForwardedCommandEvent(3, "notifyclientleftview"); },
         "rare54 3 notifyclientleftview"},
        {[](I_Model_Events& e) { e.onChannelPrivateCreatedEvent(3, 40, "pw", 7, "inv", "uid="); },
         "hidden1 3 40 pw 7 inv uid="},
    };
    Tables tables;
    UI_Model_Events events(&tables.ui, &tables.rare, &tables.hidden);
    EXPECT_TRUE(events.wantsForwardedCommands());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        g_calls.clear();
        c.trigger(events);
        EXPECT_EQ(g_calls, std::vector<std::string>{c.expected});
    }
}

TEST(UI_Model_Events_Test, NullEntriesAndTablesAreSkipped) {
    Tables tables;
    tables.ui.onClientMoveEvent = nullptr;
    tables.ui.onChannelSubscribeEvent = nullptr;
    tables.rare.onRawCommandEvent = nullptr;
    g_calls.clear();
    UI_Model_Events some(&tables.ui, &tables.rare, &tables.hidden);
    EXPECT_FALSE(some.wantsForwardedCommands());
    some.onClientMoveEvent(3, 5, 1, 2, 1, "m");
    some.onChannelSubscribeEvent(3, 12);
    some.onForwardedCommandEvent(3, "x");
    some.onClientIDsFinishedEvent(3);  // still set
    EXPECT_EQ(g_calls, std::vector<std::string>{"ui18 3"});

    g_calls.clear();
    UI_Model_Events none(nullptr, nullptr, nullptr);
    none.onConnectStatusChangeEvent(3, 4, 0);
    none.onClientMoveEvent(3, 5, 1, 2, 1, "m");
    none.onClientBanFromServerEvent(3, 5, 1, 0, 2, 9, "admin", "adm=", 60, "out");
    none.onChannelPrivateCreatedEvent(3, 40, "pw", 0, "", "");
    none.onForwardedCommandEvent(3, "x");
    EXPECT_FALSE(none.wantsForwardedCommands());
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
}  // namespace velmora_test
