// Integrations as the server announces them, their actions, request data for the account side, the home
// base list and the channel file token.
#include "relay_fixture.h"

namespace com::velmora::client_test {
namespace {

TEST_F(Relay_Test, IntegrationsAddedRemovedAndListed) {
    runCases({
        {"notifyintegrationadd integrationid=i\\s1 type=2 vsedpubkey=KEY signature=SIG timestamp=7 virtualserver_id=vs "
         "return_code=rc",
         0,
         {"IntegrationAdd 2|i 1|KEY|SIG|7|vs|rc"}},
        {"notifyintegrationadd integrationid=i type=2 vsedpubkey=K signature=S timestamp=x virtualserver_id=vs", 1540, {}},
        // Without return_code the host gets the empty text, not null.
        {"notifyintegrationdel integrationid=i signature=S timestamp=7 virtualserver_id=vs", 0,
         {"IntegrationDel i|S|7|vs|"}},
        {"notifyintegrationlist return_code=rc|type=1 integrationid=a userinfo=u1|type=2 integrationid=b userinfo=u2", 0,
         {"IntegrationList 1|a|u1|rc", "IntegrationList 2|b|u2|rc", "IntegrationListFinished rc"}},
        // A first group of three parameters is a row; this one lacks userinfo.
        {"notifyintegrationlist return_code=rc type=1 integrationid=a|type=2 integrationid=b userinfo=u", 1539, {}},
        {"notifyintegrationlist type=1 integrationid=a userinfo=u|type=x integrationid=b userinfo=u", 1540,
         {"IntegrationList 1|a|u|"}},
        {"notifyintegrationlist", 1539, {}},
    });
}

TEST_F(Relay_Test, IntegrationActionsOfKindOneAreReported) {
    const std::string full = " integrationid=int integrationactionid=4 responsetype=1 responsevalue=ok actionparam=";
    runCases({
        {"notifyintegrationactionlist return_code=rc action=1" + full + "12|action=2" + full + "13", 0,
         {"IntegrationActionList int|1|ok|12|4|rc", "IntegrationActionListFinished rc"}},
        // Only other kinds: nothing at all.
        {"notifyintegrationactionlist action=2" + full + "13|action=0 x=1", 0, {}},
        // What follows the digits of the server group id is not looked at; blanks before them are passed.
        {"notifyintegrationactionlist action=1" + full + "12x|action=1" + full + "\\s\\s7", 0,
         {"IntegrationActionList int|1|ok|12|4|", "IntegrationActionList int|1|ok|7|4|",
          "IntegrationActionListFinished "}},
        // A bad entry is logged and passed; the others are reported and the list ends with 1540.
        {"notifyintegrationactionlist action=1" + full + "abc|action=1" + full + "3", 1540,
         {"IntegrationActionList int|1|ok|3|4|", "IntegrationActionListFinished "}},
        {"notifyintegrationactionlist action=1" + full + "-3", 1540, {}},
        {"notifyintegrationactionlist action=1" + full + "18446744073709551616", 1540, {}},
        {"notifyintegrationactionlist action=1" + full + "18446744073709551615", 0,
         {"IntegrationActionList int|1|ok|18446744073709551615|4|", "IntegrationActionListFinished "}},
        {"notifyintegrationactionlist action=1 integrationid=int integrationactionid=x responsetype=1", 1540, {}},
        {"notifyintegrationactionadd return_code=r action=1" + full + "5", 0, {"IntegrationActionAdd int|1|ok|5|4|r"}},
        {"notifyintegrationactionadd action=1" + full + "z", 1540, {}},
    });
    EXPECT_TRUE(logged("invalid data in integration action list: sgid."));

    // A host without the row entries gets nothing read, even malformed entries.
    rare.onIntegrationActionListEvent = nullptr;
    rare.onIntegrationActionAddedEvent = nullptr;
    runCases({{"notifyintegrationactionlist action=1" + full + "abc", 0, {}},
              {"notifyintegrationactionadd action=1" + full + "abc", 0, {}}});
}

TEST_F(Relay_Test, RequestDataGoesToTheAccountSide) {
    EXPECT_EQ(relay("notifynewintegrationrequestdata integrationrequestdata=req\\s1"), 0u);
    relayHost.takesRequests = false;
    EXPECT_EQ(relay("notifynewintegrationrequestdata integrationrequestdata=req2"), 0u);
    EXPECT_EQ(relayHost.requestData, (std::vector<std::string>{"req 1", "req2"}));
    EXPECT_TRUE(logged("tried to request user subscription info after myvlid update but failed"));
    EXPECT_EQ(relay("notifynewintegrationrequestdata"), 1539u);
}

TEST_F(Relay_Test, HomebaseAndFileToken) {
    runCases({
        {"notifyhomebaselist return_code=rc cldbid=1 since=100|cldbid=2|cldbid=x since=5|cldbid=3 since=300", 0,
         {"HomebaseList 1:100,3:300|rc"}},
        {"notifyhomebaselist cldbid=0 since=1", 0, {"HomebaseList |<null>"}},
        {"notifychannelfilehttptoken jwt=tok expires_in=60 return_code=rc", 0, {"ChannelFileHttpToken tok|60|rc"}},
        {"notifychannelfilehttptoken jwt=tok return_code", 0, {"ChannelFileHttpToken tok|0|<null>"}},
        {"notifychannelfilehttptoken expires_in=60", 1539, {}},
    });
    relayHost.status = STATUS_CONNECTED;
    runCases({{"notifyhomebaselist cldbid=1 since=100", 1794, {}}, {"notifychannelfilehttptoken jwt=tok", 1794, {}}});
}

}  // namespace
}  // namespace com::velmora::client_test
