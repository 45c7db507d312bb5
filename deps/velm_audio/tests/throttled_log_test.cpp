/*
 * Drives a log limiter that counts time in ticks and compares what reaches the sink. Each key has
 * its own reference tick, set when a message is written; flushing drops the keys, and level 0
 * passes regardless.
 */
#include <gtest/gtest.h>

#include "recording_log_sink.h"
#include "velm_audio/velm_audio_common/throttled_log.h"
#include "velmlog/src/lib/logconsole.h"

using com::velmora::audio::Throttled_Log;

namespace {

void advance(Throttled_Log& log, int ticks)
{
    for (int i = 0; i < ticks; ++i) log.tick();
}

TEST(ThrottledLogTest, WritesOncePerLimitTicksPerKey)
{
    velmora_test::Recording_Sink sink;
    Throttled_Log log(1000);
    advance(log, 5);
    log.log("1", "first", 2);     // tick 5: written
    log.tick();
    log.log("1", "again", 2);     // tick 6: dropped
    log.log("2", "first", 2);     // another key with the same text: written
    // The tick is now 1005, exactly 1000 after the write at tick 5, and that is still too early.
    // Only 1006 - 5 = 1001 exceeds the limit.
    advance(log, 999);
    log.log("1", "changed", 2);   // tick 1005: dropped, the stored text stays "first"
    log.tick();
    log.log("1", "later", 2);     // tick 1006: written, the new reference
    log.tick();
    log.log("1", "too soon", 2);  // dropped again
    EXPECT_EQ(sink.lines(2), (std::vector<std::string>{": first", ": first", ": later"}));
}

TEST(ThrottledLogTest, FlushForgetsTheKeysAndTheChannelIsTheOwners)
{
    velmora_test::Recording_Sink sink;
    Throttled_Log log(1000, "Decode");
    log.log("k", "one", 1);
    log.log("k", "two", 1);
    // No tick passes in this test, so only the flush can let "three" through.
    log.flush();
    log.log("k", "three", 1);
    EXPECT_EQ(sink.messages(1, "Decode"), (std::vector<std::string>{"one", "three"}));
}

TEST(ThrottledLogDeathTest, CriticalMessagesAreNeverThrottled)
{
    EXPECT_EXIT(
        {
            com::velmora::logging::LogConsole console;
            Throttled_Log log(1000);
            log.log("1", "first", 2);
            log.log("1", "broken invariant", 0);
        },
        ::testing::ExitedWithCode(1), "CRITICAL.*broken invariant");
}

}  // namespace
