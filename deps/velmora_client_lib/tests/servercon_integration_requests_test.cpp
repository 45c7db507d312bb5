// The connection's requests to the account side: subscription info (stored in the own client's properties,
// sent with a "clientupdate", asked for again while not ready) and integration types (sent to the server).
// The fake account side answers from its own thread; answers after the handler went do nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hand_timer_clock.h"
#include "loopback_support.h"
#include "mock/fake_account_side.h"
#include "servercon_fixture.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

class Integration_Requests_Test : public Server_Connection_Test {
protected:
    void SetUp() override {
        io = std::thread([this] { context.run(); });
        clock = std::make_shared<velmora_test::Hand_Timer_Clock>();
        ioContext = &context;
        retryClock = clock;
        Server_Connection_Test::SetUp();
    }
    void TearDown() override {
        Server_Connection_Test::TearDown();
        work.reset();
        io.join();
    }

    // Connects with an initserver that carries request data for the account side.
    void connectWithRequestData() {
        ASSERT_EQ(start(), 0u);
        ASSERT_EQ(static_cast<I_Handshake_Host&>(*handler).sendClientInit(), 0u);
        deliver(std::string(kInitserver) + " integrationrequestdata=req\\s1");
        ASSERT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
        record->clearSent();
    }
    std::vector<std::string> sentStartingWith(const std::string& word) {
        std::vector<std::string> out;
        for (const auto& text : record->texts())
            if (text.rfind(word, 0) == 0) out.push_back(text);
        return out;
    }

    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(context);
    std::thread io;
    std::shared_ptr<velmora_test::Hand_Timer_Clock> clock;
    Fake_Account_Side account;
    Log_Capture log;
};

TEST_F(Integration_Requests_Test, SubscriptionInfoIsStoredAndSentWithAClientUpdate) {
    connectWithRequestData();
    ASSERT_EQ(account.subscriptionRequests(), std::vector<std::string>{"req 1"});
    account.answerSubscription(0, "active info", 0);
    EXPECT_EQ(handler->clientSelfVariables().getVariableAsString(CLIENT_ACTIVE_INTEGRATIONS_INFO), "active info");
    const auto updates = sentStartingWith("clientupdate");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].rfind("clientupdate client_active_integrations_info=active\\sinfo return_code=__", 0), 0u)
        << updates[0];
    EXPECT_EQ(handler->outstanding(), 0u);
    // No delay: nothing is asked again.
    clock->advance_ms(3'600'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(account.subscriptionRequests().size(), 1u);
}

TEST_F(Integration_Requests_Test, InfoNotReadyYetIsAskedForAgainAfterTheDelay) {
    connectWithRequestData();
    account.answerSubscription(0, "", 30);
    EXPECT_TRUE(sentStartingWith("clientupdate").empty());
    EXPECT_TRUE(log.contains("subscription info not present yet - next request in 30 seconds", logging::LogLevel_INFO));
    clock->advance_ms(29'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(account.subscriptionRequests().size(), 1u);
    clock->advance_ms(1'000);
    ASSERT_TRUE(eventually([&] { return account.subscriptionRequests().size() == 2; }));
    EXPECT_EQ(account.subscriptionRequests()[1], "req 1");
    // The new answer is ready: stored and sent, and the cycle ends.
    account.answerSubscription(1, "ready", 0);
    EXPECT_EQ(sentStartingWith("clientupdate").size(), 1u);
}

TEST_F(Integration_Requests_Test, AnswersThatComeTooLateDoNothing) {
    // Not connected any more when the answer comes: logged and dropped.
    connectWithRequestData();
    handler->abortConnecting(0);
    account.answerSubscription(0, "info", 30);
    EXPECT_TRUE(log.contains("wrong connection status for integration subscription reply", logging::LogLevel_WARNING));
    EXPECT_EQ(handler->clientSelfVariables().getVariableAsString(CLIENT_ACTIVE_INTEGRATIONS_INFO), "");

    // The handler is gone: neither the answer nor a pending retry touches it.
    connectWithRequestData();
    account.answerSubscription(1, "", 5);
    ASSERT_EQ(account.subscriptionRequests().size(), 2u);
    deliver("notifynewintegrationrequestdata integrationrequestdata=again");
    ASSERT_EQ(account.subscriptionRequests().size(), 3u);
    handler.reset();
    account.answerSubscription(2, "late", 0);
    clock->advance_ms(10'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(account.subscriptionRequests().size(), 3u);
}

// A sink that holds the thread writing a line containing `text` until the test lets it go.
class Holding_Sink : public velmora_test::Recording_Sink {
public:
    explicit Holding_Sink(std::string text) : m_text(std::move(text)) {}
    void writeLine(const std::string& message, int32_t level, const std::string& channel, uint64_t logId,
                   const std::string& timestamp, const std::string& fullLine) override {
        Recording_Sink::writeLine(message, level, channel, logId, timestamp, fullLine);
        if (message.find(m_text) == std::string::npos) return;
        std::unique_lock lock(m_lock);
        m_held = true;
        m_change.notify_all();
        m_change.wait(lock, [this] { return m_released; });
    }
    void waitUntilHeld() {
        std::unique_lock lock(m_lock);
        m_change.wait(lock, [this] { return m_held; });
    }
    void release() {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_change.notify_all();
    }

private:
    const std::string m_text;
    std::mutex m_lock;
    std::condition_variable m_change;
    bool m_held = false;
    bool m_released = false;
};

TEST_F(Integration_Requests_Test, AHandlerDestroyedDuringAnAnswerWaitsForIt) {
    connectWithRequestData();
    Holding_Sink sink("subscription info not present yet");
    // The answer stops in the middle, after it has started using the handler and before it schedules the retry.
    std::thread answer([&] { account.answerSubscription(0, "", 30); });
    sink.waitUntilHeld();
    std::atomic<bool> destroyed{false};
    std::thread destroy([&] {
        handler.reset();
        destroyed = true;
    });
    // Under ASan an answer that goes on with a destroyed handler is a use after free; here the destruction
    // must wait for the answer instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed.load());
    sink.release();
    answer.join();
    destroy.join();
    EXPECT_TRUE(destroyed.load());
    clock->advance_ms(60'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(account.subscriptionRequests().size(), 1u);
}

TEST_F(Integration_Requests_Test, TokensDoNotPileUpForDroppedRetriesAndMissingAccountSides) {
    connectWithRequestData();
    // Each answer that is not ready schedules a retry that replaces the one before: one token stays out.
    deliver("notifynewintegrationrequestdata integrationrequestdata=two");
    deliver("notifynewintegrationrequestdata integrationrequestdata=three");
    account.answerSubscription(0, "", 30);
    account.answerSubscription(1, "", 30);
    account.answerSubscription(2, "", 30);
    EXPECT_EQ(handler->outstanding(), 1u);
    clock->advance_ms(30'000);
    ASSERT_TRUE(eventually([&] { return account.subscriptionRequests().size() == 4; }));
    // The retry's request is out: its answer holds the one token.
    EXPECT_EQ(handler->outstanding(), 1u);
    account.answerSubscription(3, "ready", 0);
    EXPECT_EQ(handler->outstanding(), 0u);
}

TEST_F(Integration_Requests_Test, OwnAccountIdAnnouncedSendsTheIntegrationTypes) {
    connect();
    deliver("channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1");
    deliver("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=accepted client_unique_identifier=me=");
    deliver("channellistfinished");
    record->clearSent();

    deliver("notifyclientupdated clid=5 client_myvelmora_id=acc");
    ASSERT_EQ(account.typesRequests(), 1u);
    account.answerTypes(0, "type a|b");
    EXPECT_EQ(sentStartingWith("newintegrationrequestdata"),
              std::vector<std::string>{"newintegrationrequestdata client_integration=type\\sa\\pb"});

    // An empty answer sends nothing; an answer after the connection ended is dropped.
    deliver("notifyclientupdated clid=5 client_myvelmora_id=acc2");
    deliver("notifyclientupdated clid=5 client_myvelmora_id=acc3");
    ASSERT_EQ(account.typesRequests(), 3u);
    account.answerTypes(1, "");
    handler->abortConnecting(0);
    account.answerTypes(2, "late");
    EXPECT_EQ(sentStartingWith("newintegrationrequestdata").size(), 1u);
    EXPECT_TRUE(log.contains("integration types arrived while not connected", logging::LogLevel_DEBUG));
    EXPECT_EQ(handler->outstanding(), 0u);
}

TEST(Integration_Requests, WithoutAnAccountSideNothingIsAsked) {
    interfaces::account_callbacks_instance().set_integration_callbacks(nullptr);
    bool called = false;
    EXPECT_FALSE(interfaces::account_callbacks_instance().request_user_subscription_info(
        "x", [&](const std::string&, uint32_t) { called = true; }));
    interfaces::account_callbacks_instance().get_serialized_user_integration_types([&](const std::string&) {
        called = true;
    });
    EXPECT_FALSE(called);
}

class Integration_Requests_No_Account_Test : public Server_Connection_Test {};

TEST_F(Integration_Requests_No_Account_Test, InitserverLogsThatNobodyTookTheRequest) {
    Log_Capture log;
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(static_cast<I_Handshake_Host&>(*handler).sendClientInit(), 0u);
    deliver(std::string(kInitserver) + " integrationrequestdata=req");
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
    EXPECT_TRUE(log.contains("failed to request user subscription info: interface callbacks empty"));
    EXPECT_EQ(handler->outstanding(), 0u);
    // Announcements of the own account id ask nobody and keep no token either.
    establish();
    for (int i = 0; i < 3; ++i)
        deliver("notifyclientupdated clid=5 client_myvelmora_id=acc" + std::to_string(i));
    EXPECT_EQ(handler->outstanding(), 0u);
}

}  // namespace
}  // namespace com::velmora::client_test
