// The client's INIT exchange against crafted server steps: acceptance of steps, the step-0 resend
// timetable and time-out, restarts, cipher choice, the RSA and proof-of-work puzzle answers, the text
// limit and the server's error form.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace com::velmora::transport_test
