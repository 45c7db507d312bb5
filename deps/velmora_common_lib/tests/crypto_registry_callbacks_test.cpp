// The libtomcrypt registry, the protocol cipher choice and the callback thread.
#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <boost/asio/post.hpp>

#include <future>
#include <thread>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/asynccallbacks.h"
#include "velmora_common_lib/src/crypto_registry.h"

using namespace com::velmora;

TEST(CryptoRegistry, RegistersTheProtocolNamesOnce) {
    register_crypto_descriptors();
    const int cipher = find_cipher("rijndael");
    const int sha1 = find_hash("sha1"), sha256 = find_hash("sha256"), sha512 = find_hash("sha512");
    const int yarrow = find_prng("yarrow");
    for (int index : {cipher, sha1, sha256, sha512, yarrow}) {
        EXPECT_GE(index, 0);
    }
    register_crypto_descriptors();
    EXPECT_EQ(find_cipher("rijndael"), cipher);
    EXPECT_EQ(find_hash("sha512"), sha512);
    EXPECT_EQ(find_prng("yarrow"), yarrow);
}

TEST(CryptoRegistry, SelectCipherPicksTheMatchingHash) {
    register_crypto_descriptors();
    Protocol_Cipher_Choice choice;
    EXPECT_EQ(select_cipher(choice, AES_256), 0);
    EXPECT_EQ(choice.m_EncryptionCipher, AES_256);
    EXPECT_EQ(choice.m_HashIndex, find_hash("sha512"));
    EXPECT_EQ(select_cipher(choice, AES_128), 0);
    EXPECT_EQ(choice.m_EncryptionCipher, AES_128);
    EXPECT_EQ(choice.m_HashIndex, find_hash("sha256"));
}

TEST(CryptoRegistry, UnknownCipherIsRefusedAndLeavesTheChoice) {
    register_crypto_descriptors();
    velmora_test::Recording_Sink sink;
    Protocol_Cipher_Choice choice;
    ASSERT_EQ(select_cipher(choice, AES_256), 0);
    for (int32_t bad : {2, -1, 1000}) {
        EXPECT_EQ(select_cipher(choice, bad), 1538);
        EXPECT_EQ(choice.m_EncryptionCipher, AES_256);
        EXPECT_EQ(choice.m_HashIndex, find_hash("sha512"));
    }
    auto entries = sink.snapshot();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "unknown encryption cipher");
    EXPECT_EQ(entries[0].level, logging::LogLevel_DEBUG);
    EXPECT_EQ(entries[0].channel, "Connection");
}

namespace {

// Runs a job on the callback thread and returns that thread's id.
std::thread::id run_on_loop() {
    std::promise<std::thread::id> where;
    auto result = where.get_future();
    boost::asio::post(*AsyncCallbacks::event_loop(), [&where] { where.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result.get();
}

}  // namespace

TEST(AsyncCallbacks, StopWithoutStartDoesNothing) {
    AsyncCallbacks::stop();
    AsyncCallbacks::stop();
    EXPECT_FALSE(AsyncCallbacks::is_running());
}

TEST(AsyncCallbacks, RestartGetsAFreshLoopOnItsOwnThread) {
    AsyncCallbacks::start();
    ASSERT_TRUE(AsyncCallbacks::is_running());
    auto first_loop = AsyncCallbacks::event_loop();
    EXPECT_NE(run_on_loop(), std::this_thread::get_id());
    AsyncCallbacks::stop();
    EXPECT_FALSE(AsyncCallbacks::is_running());
    EXPECT_TRUE(first_loop->stopped());

    AsyncCallbacks::start();
    EXPECT_NE(AsyncCallbacks::event_loop(), first_loop);
    EXPECT_NE(run_on_loop(), std::this_thread::get_id());
    AsyncCallbacks::stop();
    AsyncCallbacks::stop();
    EXPECT_FALSE(AsyncCallbacks::is_running());
}

TEST(AsyncCallbacksDeathTest, StartingTwiceIsABrokenInvariant) {
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            AsyncCallbacks::start();
            AsyncCallbacks::start();
        },
        ::testing::ExitedWithCode(1), "Assertion \"m_Thread == nullptr\" failed at .*asynccallbacks");
}

TEST(AsyncCallbacksDeathTest, ProcessExitJoinsARunningThread) {
    EXPECT_EXIT(
        {
            AsyncCallbacks::start();
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}
