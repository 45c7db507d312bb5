// The client's INIT exchange against crafted server steps: acceptance of steps, the step-0 resend
// timetable and time-out, restarts, cipher choice, the RSA and proof-of-work puzzle answers, the text
// limit and the server's error form.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <thread>

#include "velmcrypto/src/pow/pow_puzzle.h"
#include "velmora_client_lib/tests/net/handler_fixture.h"

namespace com::velmora::transport_test {
namespace {

class Init_Exchange : public Handler_Fixture {
protected:
    // A server INIT1 datagram of `step` with `data` from byte 12; `error` gives the error form.
    std::unique_ptr<IncomingPacket> initPacket(uint8_t step, const std::string& data, bool error = false) {
        std::string bytes = std::string(INIT1_MAGIC, 8) + be16(101) + std::string(1, char(error ? 0xC8 : 0x88)) +
                            std::string(1, char(step)) + data;
        return std::make_unique<IncomingPacket>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                static_cast<uint32_t>(bytes.size()), 1, server);
    }
    std::string step1(uint16_t ciphers) { return serverData() + std::string("\x01", 1) + be16(ciphers); }
    static std::string serverData() { return std::string("0123456789abcdefghij"); }
    // A puzzle block: x, n (odd, 64 bytes), the level, 100 server bytes.
    static std::string puzzle(uint32_t level) {
        std::string x(64, '\0'), n(64, '\0'), tail(100, 'z');
        for (int i = 0; i < 64; ++i) {
            x[i] = static_cast<char>(i + 1);
            n[i] = static_cast<char>(0xF0 ^ i);
        }
        n[63] |= 1;
        std::string block = x + n + std::string(4, '\0') + tail;
        writeBE32(reinterpret_cast<uint8_t*>(block.data()) + 128, level);
        return block;
    }
    std::vector<Recording_Sender::Sent> initSent() { return sender.sent(INIT1); }
    static uint8_t stepOf(const Recording_Sender::Sent& s) { return static_cast<uint8_t>(s.bytes[17]); }
    static std::string dataOf(const Recording_Sender::Sent& s) { return s.bytes.substr(18); }
    // Starts with ciphers {0, 1} and answers steps 1 and 3; returns the text of the step-4 answer.
    void start(const std::vector<int32_t>& ciphers = {0, 1}) { handler->startINIT("clientinitiv alpha=AA", 7, ciphers); }
    // A handler built with other options, holding the server connection again.
    void rebuild(PacketHandler::Options options) {
        handler.reset();
        options.clocks.clock = clock;
        options.clocks.timerClock = clock;
        if (!options.buildNumber) options.buildNumber = 1700000000;
        handler = std::make_unique<PacketHandler>(&sender, &body, &limiter, 1, options);
        handler->addServerConnection(server, nullptr);
    }
    // A step-7 datagram with a proof-of-work challenge of `security` bits.
    std::unique_ptr<IncomingPacket> challenge(uint8_t security) {
        const std::string text = velmcrypto::pow::make_puzzle("vl-test", security, 16);
        EXPECT_FALSE(text.empty());
        return initPacket(7, text + std::string(1, '\0'));
    }
    // Waits (bounded) until `count` INIT packets have gone out.
    bool waitForInitSent(size_t count) {
        for (int i = 0; i < 1000 && initSent().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return initSent().size() >= count;
    }
    void tickFor(uint64_t ms) {
        const uint64_t end = clock->now_ms() + ms;
        for (uint64_t t = clock->now_ms() + 10; t <= end; t += 10) tick(t);
    }
};

TEST_F(Init_Exchange, StepsOutOfTurnAreIgnored) {
    receive(initPacket(1, step1(3)));
    EXPECT_TRUE(initSent().empty());
    start();
    ASSERT_EQ(initSent().size(), 1u);
    receive(initPacket(3, puzzle(5)));
    EXPECT_EQ(initSent().size(), 1u);
    receive(initPacket(1, step1(3)));
    ASSERT_EQ(initSent().size(), 2u);
    EXPECT_EQ(stepOf(initSent()[1]), 2);
    EXPECT_EQ(dataOf(initSent()[1]), serverData());
}

TEST_F(Init_Exchange, StepZeroIsResentOnItsTimetableAndTheExchangeTimesOut) {
    const uint64_t t0 = clock->now_ms();
    start();
    for (uint64_t t = t0 + 10; t <= t0 + 5100; t += 10) tick(t);
    std::vector<uint64_t> at;
    std::vector<uint32_t> counters;
    for (const auto& s : initSent()) {
        at.push_back(s.at - t0);
        EXPECT_EQ(stepOf(s), 0);
        ASSERT_EQ(s.bytes.size(), 34u);
        const auto* data = reinterpret_cast<const uint8_t*>(s.bytes.data()) + 18;
        EXPECT_EQ(readBE32(data), static_cast<uint32_t>(clock->now_seconds()));
        counters.push_back(readBE32(data + 4));
        EXPECT_EQ(readBE32(reinterpret_cast<const uint8_t*>(s.bytes.data()) + 13), initVersion(1700000000));
    }
    EXPECT_EQ(at, (std::vector<uint64_t>{0, 510, 1190, 2090, 3290, 4890}));
    EXPECT_EQ(counters, (std::vector<uint32_t>{8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy_connectfailed status=1797"}));
    EXPECT_FALSE(connection());
}

TEST_F(Init_Exchange, RestartsBeginAgainAtStepZeroUpToFiveTimes) {
    start();
    receive(initPacket(1, step1(1)));
    ASSERT_EQ(stepOf(initSent().back()), 2);
    for (int i = 0; i < 6; ++i) receive(initPacket(127, std::string(1, '\0')));
    const auto sent = initSent();
    ASSERT_EQ(sent.size(), 2u + 5u);
    for (size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(stepOf(sent[i]), 0);
    // Counter 8 went out first, 9..13 with the restarts.
    EXPECT_EQ(readBE32(reinterpret_cast<const uint8_t*>(sent.back().bytes.data()) + 22), 13u);
}

TEST_F(Init_Exchange, CipherChoiceFollowsBothSets) {
    struct Case {
        std::vector<int32_t> client;
        uint16_t offered;
        const char* suffix;  // null: the exchange fails with 1806
    };
    const Case cases[] = {{{0, 1}, 3, " c=1"}, {{0, 1}, 1, " c=0"}, {{1}, 3, " c=1"}, {{0, 7}, 2, nullptr},
                          {{0}, 2, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        sender.clear();
        body.clear();
        if (!connection()) handler->addServerConnection(server, nullptr);
        start(c.client);
        receive(initPacket(1, step1(c.offered)));
        if (!c.suffix) {
            EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy_connectfailed status=1806"}));
            EXPECT_EQ(initSent().size(), 1u);
            EXPECT_FALSE(connection());
            continue;
        }
        receive(initPacket(3, puzzle(50)));
        const auto sent = initSent();
        ASSERT_EQ(sent.size(), 3u);
        ASSERT_EQ(stepOf(sent[2]), 4);
        const std::string data = dataOf(sent[2]);
        EXPECT_EQ(data.substr(0, 232), puzzle(50));
        EXPECT_EQ(data.substr(296), std::string("clientinitiv alpha=AA") + c.suffix);
        EXPECT_EQ(connection()->getEncryptionCipher(), c.suffix[3] - '0');
        handler->finishINIT();
    }
}

TEST_F(Init_Exchange, OnlyAHarderRepeatedPuzzleIsSolvedAgain) {
    start();
    receive(initPacket(1, step1(1)));
    receive(initPacket(3, puzzle(40)));
    ASSERT_EQ(initSent().size(), 3u);
    receive(initPacket(5, puzzle(40)));
    EXPECT_EQ(initSent().size(), 3u);
    receive(initPacket(5, puzzle(41)));
    ASSERT_EQ(initSent().size(), 4u);
    EXPECT_EQ(stepOf(initSent()[3]), 4);
    EXPECT_EQ(dataOf(initSent()[3]).substr(0, 232), puzzle(41));
    // A puzzle answer is not the end: without the server's first command the exchange still times out.
    const uint64_t end = clock->now_ms() + 5100;
    for (uint64_t t = clock->now_ms() + 10; t <= end; t += 10) tick(t);
    EXPECT_EQ(body.count("command", "dummy_connectfailed status=1797"), 1u);
}

TEST_F(Init_Exchange, TextOfSevenHundredNinetyEightBytesFitsAndOneMoreIsRefused) {
    for (size_t length : {798u, 799u}) {
        SCOPED_TRACE(length);
        sender.clear();
        log.clear();
        if (!connection()) handler->addServerConnection(server, nullptr);
        const std::string text = "clientinitiv alpha=" + std::string(length - 19 - 4, 'A');  // + " c=1"
        handler->startINIT(text, 1, {0, 1});
        receive(initPacket(1, step1(3)));
        receive(initPacket(3, puzzle(3)));
        const auto sent = initSent();
        if (length == 798) {
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(dataOf(sent[2]).size(), 1094u);
            EXPECT_EQ(sent[2].bytes.size(), 1112u);
        } else {
            EXPECT_EQ(sent.size(), 2u);
            EXPECT_EQ(log.count("COMMAND_SOLVE_PUZZLE data too large 296 + 799"), 1u);
        }
        handler->finishINIT();
    }
}

TEST_F(Init_Exchange, ProofOfWorkPathAnswersStepSixAndEight) {
    start({0});
    receive(initPacket(1, step1(0x21)));
    ASSERT_EQ(stepOf(initSent().back()), 6);
    EXPECT_EQ(dataOf(initSent().back()), serverData());
    const std::string challenge = velmcrypto::pow::make_puzzle("vl-test", 6, 16);
    ASSERT_FALSE(challenge.empty());
    receive(initPacket(7, challenge + std::string(1, '\0')));
    for (int i = 0; i < 500 && initSent().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto sent = initSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(stepOf(sent[2]), 8);
    const std::string data = dataOf(sent[2]);
    const size_t zero = data.find('\0');
    ASSERT_NE(zero, std::string::npos);
    EXPECT_TRUE(velmcrypto::pow::check_answer(data.substr(0, zero), "vl-test", 6));
    EXPECT_EQ(data.substr(zero + 1), "clientinitiv alpha=AA c=0");
}

TEST_F(Init_Exchange, ServerErrorFormReportsTheLowSixteenBitsOfItsCode) {
    start();
    receive(initPacket(1, be16(1) + be16(0x0203) /* 66051 */, true));
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy_connectfailed status=515"}));
    EXPECT_FALSE(connection());
    // The exchange is over: a late answer does nothing.
    handler->addServerConnection(server, nullptr);
    receive(initPacket(1, step1(3)));
    EXPECT_EQ(initSent().size(), 1u);
}

TEST_F(Init_Exchange, ErrorFormEndsTheExchangeAtEveryStepWithoutReadingTheStepsFields) {
    // The error form is 16 bytes whatever its step byte: the server may send it in place of any answer (a
    // step-5 one read as a puzzle would be read 128 bytes past its end).
    struct Case {
        uint8_t step;
        const char* before;  // what the exchange did first
    };
    const Case cases[] = {{1, "step 0"}, {3, "step 2"}, {5, "step 4"}, {7, "step 6"}, {127, "any step"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        sender.clear();
        body.clear();
        if (!connection()) handler->addServerConnection(server, nullptr);
        const bool proofOfWork = c.step == 7;
        start(proofOfWork ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1});
        if (c.step >= 3 && c.step != 127) receive(initPacket(1, step1(proofOfWork ? 0x21 : 1)));
        if (c.step == 5) receive(initPacket(3, puzzle(3)));
        const size_t sent = initSent().size();
        const uint32_t code = 0x00070000u + 1800u + c.step;
        std::string data(4, '\0');
        writeBE32(reinterpret_cast<uint8_t*>(data.data()), code);
        receive(initPacket(c.step, data, true));
        EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy_connectfailed status=" + std::to_string(1800 + c.step)}));
        EXPECT_FALSE(connection());
        EXPECT_EQ(initSent().size(), sent);
    }
}

TEST_F(Init_Exchange, BuildWithoutARecordedBuildTimeSendsVersionOne) {
    PacketHandler::Options options;
    options.buildNumber = static_cast<uint64_t>(kNoBuildTime);
    rebuild(options);
    start();
    ASSERT_EQ(initSent().size(), 1u);
    EXPECT_EQ(initSent()[0].bytes.substr(13, 4), std::string("\0\0\0\1", 4));
}

TEST_F(Init_Exchange, FailureNoticeMayStartANewAttemptWhichKeepsItsConnection) {
    const VL_Endpoint_Both other = udpEndpoint("192.0.2.99", 9987);
    // What the server connection handler does when the host reconnects from the failure report.
    body.on_delivery = [&](const Recording_SCBody::Delivery& d) {
        if (d.text.rfind("dummy_connectfailed", 0) != 0) return;
        handler->dropConnection(1);
        handler->addServerConnection(other, nullptr);
        handler->startINIT("clientinitiv alpha=BB", 20, {0, 1});
    };
    start();
    receive(initPacket(1, be16(0) + be16(515), true));
    body.on_delivery = nullptr;
    ASSERT_TRUE(connection());
    EXPECT_EQ(connection()->getRemoteAddress(), other);
    // The new attempt resends its step 0 and times out on its own.
    sender.clear();
    tickFor(5100);
    const auto sent = initSent();
    ASSERT_EQ(sent.size(), 5u);
    for (const auto& s : sent) EXPECT_EQ(s.destination, other);
    EXPECT_EQ(body.count("command", "dummy_connectfailed status=1797"), 1u);
}

TEST_F(Init_Exchange, EachStepTakesOneProofOfWorkChallenge) {
    PacketHandler::Options options;
    options.maxPowSecurity = 255;
    rebuild(options);
    start({0});
    receive(initPacket(1, step1(0x21)));
    log.clear();
    // A challenge nobody can meet, then a flood of further ones for the same step: one search, no queue.
    for (int i = 0; i < 200; ++i) receive(challenge(255));
    EXPECT_EQ(log.count("Selected cipher:"), 1u);
    handler->finishINIT();
}

TEST_F(Init_Exchange, ChallengeHarderThanTheStepsTimeAllowsIsRefused) {
    start({0});
    receive(initPacket(1, step1(0x21)));
    receive(challenge(PacketHandler::DEFAULT_MAX_POW_SECURITY + 1));
    EXPECT_EQ(log.count("refused the server's proof-of-work challenge"), 1u);
    tickFor(5100);
    for (const auto& sent : initSent()) EXPECT_NE(stepOf(sent), 8);
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy_connectfailed status=1797"}));
}

TEST_F(Init_Exchange, SearchIsAbandonedWhenItsAttemptRestartsFailsOrEnds) {
    // An unsolvable search that went on would hold the solver: the next attempt's challenge would never be
    // answered.
    PacketHandler::Options options;
    options.maxPowSecurity = 255;
    const std::function<void()> endings[] = {
        [&] { receive(initPacket(127, std::string(1, '\0'))); },
        [&] {
            tickFor(5100);
            handler->addServerConnection(server, nullptr);
            start({0});
        },
        [&] {
            handler->finishINIT();
            start({0});
        },
    };
    for (size_t i = 0; i < std::size(endings); ++i) {
        SCOPED_TRACE(i);
        rebuild(options);
        sender.clear();
        start({0});
        receive(initPacket(1, step1(0x21)));
        receive(challenge(255));
        endings[i]();
        receive(initPacket(1, step1(0x21)));
        const size_t before = initSent().size();
        receive(challenge(4));
        ASSERT_TRUE(waitForInitSent(before + 1)) << "the new attempt's challenge was not answered";
        EXPECT_EQ(stepOf(initSent().back()), 8);
    }
}

}  // namespace
}  // namespace com::velmora::transport_test
