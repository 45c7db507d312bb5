// Own client properties, the "clientupdate" flush and the server's answers to it.
#include "servercon_fixture.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

// Drives the handler without a network: a test sets own properties, flushes them, reads the
// command text that record captured and feeds server lines back through deliver. The expected
// results distinguish three property sets: the client's own values, those already sent and those
// the server confirmed. A flush sends the own values not yet sent under a request number, and the
// answer carrying that number settles the other two sets. Tests that expect a flush to be sent
// must connect first, because request numbers and pending updates belong to a live connection.
class Self_Update_Test : public Server_Connection_Test {
protected:
    // The request number of the last "clientupdate" sent.
    std::string lastInternalCode() {
        const auto texts = record->texts();
        if (texts.empty()) return {};
        const auto at = texts.back().rfind("return_code=__");
        // The offset 12 skips "return_code=" but keeps the two underscores, so "return_code=abc
        // return_code=__1_abc" gives "__1_abc". The search runs from the end because the caller's
        // own code comes first.
        return at == std::string::npos ? std::string() : texts.back().substr(at + 12);
    }
};

TEST_F(Self_Update_Test, SetOperationsReportTextChangesOnly) {
    handler->setClientSelfVariableAsInt(CLIENT_INPUT_MUTED, 1);
    // The repeated value changes no text, so it adds no report.
    handler->setClientSelfVariableAsInt(CLIENT_INPUT_MUTED, 1);
    EXPECT_EQ(handler->setClientSelfVariableAsString(CLIENT_AWAY_MESSAGE, "brb"), 0u);
    // The refused text leaves no report either, which is why two are expected from four sets.
    EXPECT_EQ(handler->setClientSelfVariableAsString(CLIENT_INPUT_HARDWARE, "yes"), 1540u);
    const auto reports = calls("ClientSelfPropertyUpdated");
    ASSERT_EQ(reports.size(), 2u);
    // Each report holds the property, the old text and the new text; a number that was not set yet
    // reads as "0".
    EXPECT_EQ(reports[0].args, (std::vector<std::string>{std::to_string(CLIENT_INPUT_MUTED), "0", "1"}));
    EXPECT_EQ(reports[1].args, (std::vector<std::string>{std::to_string(CLIENT_AWAY_MESSAGE), "", "brb"}));
    int32_t value = -1;
    EXPECT_EQ(handler->getClientSelfVariableAsInt(CLIENT_INPUT_MUTED, value), 0u);
    EXPECT_EQ(value, 1);
}

TEST_F(Self_Update_Test, FlushSendsOnlyWhatChangedOnce) {
    EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 1794u);
    connect();
    handler->setClientSelfVariableAsInt(CLIENT_AWAY, 1);
    EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
    // No answer has arrived yet, so this result 3 shows that a flush compares with what was sent,
    // not with what was confirmed.
    EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 3u);
    const auto texts = record->texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "clientupdate client_away=1 return_code=__1_");
}

TEST_F(Self_Update_Test, NicknameIsSentOnlyWhenASetNamedIt) {
    connect();  // the server accepted "accepted" as the nickname: not echoed back
    handler->setClientSelfVariableAsInt(CLIENT_AWAY, 1);
    handler->flushClientSelfUpdates(nullptr);
    // The value equals the one the server already holds, yet the explicit set puts it into the
    // next flush.
    handler->setClientSelfVariableAsString(CLIENT_NICKNAME, "accepted");
    handler->flushClientSelfUpdates(nullptr);
    // The first flush left this property out; setting it to 0 is enough to have it sent.
    handler->setClientSelfVariableAsInt(CLIENT_IS_CHANNEL_COMMANDER, 0);
    handler->flushClientSelfUpdates(nullptr);
    EXPECT_EQ(record->texts(), (std::vector<std::string>{
                                   "clientupdate client_away=1 return_code=__1_",
                                   "clientupdate client_nickname=accepted return_code=__2_",
                                   "clientupdate client_is_channel_commander=0 return_code=__3_",
                               }));
}

TEST_F(Self_Update_Test, OutputMutingStopsThePlaybackBeforeTheUpdateLeaves) {
    connect();
    Recording_Decode_Manager decoder;
    handler->setPlaybackObjects(nullptr, &decoder);
    for (size_t property : {CLIENT_OUTPUT_MUTED, CLIENT_OUTPUTONLY_MUTED}) {
        // Cleared in each pass so that each property has to cause a stop of its own, the second
        // one while the first is still set.
        decoder.stopped.clear();
        handler->setClientSelfVariableAsInt(property, 1);
        EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
        EXPECT_EQ(decoder.stopped, std::vector<uint64_t>{kHandlerId});
    }
    decoder.stopped.clear();
    // CLIENT_OUTPUTONLY_MUTED is still 1 here, so a flush must stop playback only for a mute that
    // is newly set.
    handler->setClientSelfVariableAsInt(CLIENT_OUTPUT_MUTED, 0);
    handler->flushClientSelfUpdates(nullptr);
    EXPECT_TRUE(decoder.stopped.empty());
    // The decoder is local and the handler outlives it, so the pointer has to be withdrawn before
    // the test returns.
    handler->setPlaybackObjects(nullptr, nullptr);
}

TEST_F(Self_Update_Test, CallersCodeTravelsWithTheRequestNumber) {
    connect();
    handler->setClientSelfVariableAsInt(CLIENT_AWAY, 1);
    EXPECT_EQ(handler->flushClientSelfUpdates("abc"), 0u);
    EXPECT_EQ(record->texts().back(), "clientupdate client_away=1 return_code=abc return_code=__1_abc");
    handler->setClientSelfVariableAsInt(CLIENT_AWAY, 0);
    // Two leading underscores mark the handler's own request codes, so a caller's code starting
    // that way is refused and nothing is sent.
    EXPECT_EQ(handler->flushClientSelfUpdates("__x"), 1538u);
    EXPECT_EQ(record->texts().size(), 1u);
}

// The server's answer to an update: accepted or refused, with or without the caller's code. Each completes the
// caller's callback once and leaves the property sets consistent with what the server holds.
struct Answer_Case {
    // Becomes part of the generated test name, so it must be unique and free of spaces and
    // punctuation.
    const char* name;
    uint32_t error;
    const char* callerCode;  // null: none
    bool reported;           // onServerErrorEvent is expected
};

class Self_Update_Answer_Test : public Self_Update_Test, public ::testing::WithParamInterface<Answer_Case> {};

TEST_P(Self_Update_Answer_Test, AnswerCompletesOnceAndSettlesThePropertySets) {
    const Answer_Case& c = GetParam();
    connect();
    std::vector<std::pair<unsigned, std::string>> completions;
    // The callback is registered under the caller's code before the flush, so it is in place when
    // the answer arrives.
    if (c.callerCode) {
        handler->getReturnCodeManager().add(
            [&](unsigned error, const std::string& message, const nlohmann::json&) {
                completions.emplace_back(error, message);
            },
            c.callerCode);
    }
    handler->setClientSelfVariableAsInt(CLIENT_AWAY, 1);
    handler->setClientSelfVariableAsString(CLIENT_AWAY_MESSAGE, "lunch");
    ASSERT_EQ(handler->flushClientSelfUpdates(c.callerCode), 0u);
    const std::string code = lastInternalCode();
    ASSERT_EQ(code, std::string("__1_") + (c.callerCode ? c.callerCode : ""));
    ASSERT_EQ(handler->pendingSelfUpdates().size(), 1u);

    // For the case refusedWithCode this gives "error id=2568 msg=refused return_code=__1_abc".
    const std::string answer = "error id=" + std::to_string(c.error) + " msg=" + (c.error ? "refused" : "ok") +
                               " return_code=" + code;
    deliver(answer);
    EXPECT_TRUE(handler->pendingSelfUpdates().empty());
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);

    if (c.callerCode) {
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].first, c.error);
        // Completion also removes the registration, so the code no longer finds a callback.
        EXPECT_FALSE(handler->getReturnCodeManager().contains(c.callerCode));
    }
    const auto reports = calls("ServerError");
    if (c.reported) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].args[1], std::to_string(c.error));
        // The host sees its own code without the "__1_" prefix.
        EXPECT_EQ(reports[0].args[2], c.callerCode ? c.callerCode : "<null>");
        EXPECT_EQ(reports[0].args[3], "<null>");
    } else {
        EXPECT_TRUE(reports.empty());
    }

    const Variables confirmed = handler->clientSelfConfirmedVariables();
    const Variables sent = handler->clientSelfSentVariables();
    if (c.error == 0) {
        EXPECT_EQ(confirmed.getVariableAsString(CLIENT_AWAY_MESSAGE), "lunch");
        // The confirmed values match the client's own, so nothing is left to send.
        EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 3u);
    } else {
        // The refused values go back to the server's, so the next flush offers them again.
        EXPECT_EQ(sent.getVariableAsString(CLIENT_AWAY_MESSAGE), "");
        EXPECT_EQ(confirmed.getVariableAsString(CLIENT_AWAY), "0");
        // The client's own values survived the refusal, so they differ from the sent set again and
        // go out as request 2.
        EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
        EXPECT_EQ(record->texts().back(), "clientupdate client_away=1 client_away_message=lunch return_code=__2_");
    }

    // The same answer again names a request that is no longer pending: the connection ends, nothing completes.
    deliver(answer);
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(completions.size(), c.callerCode ? 1u : 0u);
}

// Only an accepted update without a caller's code goes unreported; a refusal or a caller's code
// brings a report.
INSTANTIATE_TEST_SUITE_P(Answers, Self_Update_Answer_Test,
                         ::testing::Values(Answer_Case{"accepted", 0, nullptr, false},
                                           Answer_Case{"acceptedWithCode", 0, "abc", true},
                                           Answer_Case{"refused", 2568, nullptr, true},
                                           Answer_Case{"refusedWithCode", 2568, "abc", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Self_Update_Test, MalformedInternalCodesEndTheConnection) {
    // In turn: no number, a number that is not pending, a number that is not numeric, and no
    // underscore after the number.
    for (const char* code : {"__", "__9_", "__x_", "__1"}) {
        // The previous pass ended the connection, so each code needs a new one.
        connect();
        handler->setClientSelfVariableAsInt(CLIENT_AWAY, 1);
        ASSERT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
        deliver(std::string("error id=0 msg=ok return_code=") + code);
        EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1538"}) << code;
    }
}

TEST_F(Self_Update_Test, ReportRulesOfTheErrorAnswer) {
    connect();
    // With neither a return code nor extra text, this error stays silent; the next line adds
    // extra_msg and is reported.
    deliver("error id=256 msg=command\\snot\\sfound");
    EXPECT_TRUE(calls("ServerError").empty());
    deliver("error id=256 msg=command\\snot\\sfound extra_msg=more");
    // The return code sends this to the general error report despite failed_permid; without one,
    // the next line goes to the permission report instead.
    deliver("error id=2568 msg=perm extra_msg=why failed_permid=12 return_code=_one");
    deliver("error id=2568 msg=perm failed_permid=12");
    const auto errors = calls("ServerError");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].args, (std::vector<std::string>{"command not found", "256", "<null>", "more"}));
    EXPECT_EQ(errors[1].args, (std::vector<std::string>{"perm", "2568", "_one", "why"}));
    const auto permission = calls("ServerPermissionError");
    ASSERT_EQ(permission.size(), 1u);
    EXPECT_EQ(permission[0].args, (std::vector<std::string>{"perm", "2568", "<null>", "12"}));
}

TEST_F(Self_Update_Test, ErrorWhileConnectingEndsTheAttemptWithItsCode) {
    ASSERT_EQ(start(), 0u);
    // Drops the reports made by the start, so that only those caused by the error are counted.
    UI_Journal::instance().clear();
    deliver("error id=1028 msg=server\\sis\\sfull");
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1028"});
    EXPECT_EQ(calls("ServerError").size(), 1u);
    EXPECT_EQ(record->stopCalls, 1);
}

TEST_F(Self_Update_Test, EveryTenthTimerEventFlushes) {
    connect();
    handler->setClientSelfVariableAsInt(CLIENT_AWAY, 1);
    for (int i = 0; i < 9; ++i) deliver("dummy_timerevent");
    EXPECT_TRUE(record->texts().empty());
    deliver("dummy_timerevent");
    EXPECT_EQ(record->texts().size(), 1u);
    handler->setClientSelfVariableAsInt(CLIENT_AWAY, 0);
    // The second flush needs ten further events, as the first ten were used up.
    for (int i = 0; i < 10; ++i) deliver("dummy_timerevent");
    EXPECT_EQ(record->texts().size(), 2u);
}

}  // namespace
}  // namespace com::velmora::client_test
