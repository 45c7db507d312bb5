// The host's callback tables as the model handlers use them: each event reaches the entry at its position with
// its arguments, and a null entry or table is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_model_events.h"

namespace velmora_test {
namespace {

using namespace com::velmora;

std::vector<std::string> g_calls;

void channelListEntry(uint64_t sch, uint64_t cid, uint64_t cpid) {
    g_calls.push_back("4 " + std::to_string(sch) + " " + std::to_string(cid) + " " + std::to_string(cpid));
}
void channelUpdated(uint64_t sch, uint64_t cid) { g_calls.push_back("8 " + std::to_string(sch) + " " + std::to_string(cid)); }
void clientMove(uint64_t sch, uint16_t clid, uint64_t from, uint64_t to, int32_t vis, const char* msg) {
    g_calls.push_back("11 " + std::to_string(clid) + " " + std::to_string(from) + " " + std::to_string(to) + " " +
                      std::to_string(vis) + " " + msg);
}
void clientIDsFinished(uint64_t sch) { g_calls.push_back("18 " + std::to_string(sch)); }
void serverStop(uint64_t, const char* msg) { g_calls.push_back(std::string("22 ") + msg); }
void unsubscribeFinished(uint64_t) { g_calls.push_back("31"); }
void passwordChanged(uint64_t, uint64_t cid) { g_calls.push_back("33 " + std::to_string(cid)); }
void ban(uint64_t, uint16_t clid, uint64_t, uint64_t, int32_t, uint16_t inv, const char* name, const char* uid,
         uint64_t time, const char* msg) {
    g_calls.push_back("rare1 " + std::to_string(clid) + " " + std::to_string(inv) + " " + name + " " + uid + " " +
                      std::to_string(time) + " " + msg);
}
void forwarded(uint64_t, const char* text) { g_calls.push_back(std::string("rare54 ") + text); }
void privateCreated(uint64_t, uint64_t cid, const char* pw, uint16_t, const char*, const char*) {
    g_calls.push_back("hidden1 " + std::to_string(cid) + " " + pw);
}
void status(uint64_t, int32_t s, uint32_t e) { g_calls.push_back("2 " + std::to_string(s) + " " + std::to_string(e)); }

template <class F>
UI_Slot slot(F f) {
    return reinterpret_cast<UI_Slot>(f);
}

TEST(UI_Model_Events_Test, EventsReachTheirPositionsAndNullEntriesAreSkipped) {
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ClientUIFunctionsHidden hidden{};
    ui.onConnectStatusChangeEvent = status;
    ui.entry4_to_18[4 - 4] = slot(channelListEntry);
    ui.entry4_to_18[8 - 4] = slot(channelUpdated);
    ui.entry4_to_18[11 - 4] = slot(clientMove);
    ui.entry4_to_18[18 - 4] = slot(clientIDsFinished);
    ui.entry22_to_33[22 - 22] = slot(serverStop);
    ui.entry22_to_33[31 - 22] = slot(unsubscribeFinished);
    ui.entry22_to_33[33 - 22] = slot(passwordChanged);
    rare.entry1_to_2[0] = slot(ban);
    hidden.entry1 = slot(privateCreated);

    g_calls.clear();
    UI_Model_Events events(&ui, &rare, &hidden);
    EXPECT_FALSE(events.wantsForwardedCommands());
    events.onConnectStatusChangeEvent(3, 4, 0);
    events.onChannelListEntryEvent(3, 10, 2);
    events.onUpdateChannelEvent(3, 10);
    events.onUpdateChannelEditedEvent(3, 10, 1, "a", "b");  // entry 9 is null
    events.onClientMoveEvent(3, 5, 1, 2, 1, "m");
    events.onClientIDsFinishedEvent(3);
    events.onServerStopEvent(3, "bye");
    events.onChannelUnsubscribeFinishedEvent(3);
    events.onChannelPasswordChangedEvent(3, 12);
    events.onChannelSubscribeEvent(3, 12);  // entry 28 is null
    events.onClientBanFromServerEvent(3, 5, 1, 0, 2, 9, "admin", "adm=", 60, "out");
    events.onChannelPrivateCreatedEvent(3, 40, "pw", 0, "", "");
    events.onForwardedCommandEvent(3, "x");  // entry 54 is null
    rare.onForwardedCommandEvent = forwarded;
    EXPECT_TRUE(events.wantsForwardedCommands());
    events.onForwardedCommandEvent(3, "notifyclientleftview");

    const std::vector<std::string> expected = {
        "2 4 0",     "4 3 10 2", "8 3 10", "11 5 1 2 1 m", "18 3", "22 bye", "31", "33 12",
        "rare1 5 9 admin adm= 60 out", "hidden1 40 pw", "rare54 notifyclientleftview",
    };
    EXPECT_EQ(g_calls, expected);

    g_calls.clear();
    UI_Model_Events none(nullptr, nullptr, nullptr);
    none.onConnectStatusChangeEvent(3, 4, 0);
    none.onClientMoveEvent(3, 5, 1, 2, 1, "m");
    none.onClientBanFromServerEvent(3, 5, 1, 0, 2, 9, "admin", "adm=", 60, "out");
    none.onChannelPrivateCreatedEvent(3, 40, "pw", 0, "", "");
    EXPECT_FALSE(none.wantsForwardedCommands());
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
}  // namespace velmora_test
