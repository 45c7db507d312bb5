// Command sending with return codes, the COMMAND_LOW path, request senders and the sent form of passwords.
#include "servercon_fixture.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora::client_test {
namespace {

// Each row gives the caller's code, the internal code and the exact text sent. The caller's code
// goes out as it is, escaped. An internal code adds a return_code of its own, built as two
// underscores, the internal code, one underscore and the caller's code. So "abc" with "7" gives
// abc and then __7_abc, while "7" alone gives __7_ with nothing after the last underscore. Without
// either code the parameter is left out.
TEST_F(Server_Connection_Test, ReturnCodesAreAppendedInTheirForms) {
    connect();
    struct Case {
        const char* caller;
        const char* internal;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "clientpoke clid=3"},
        {"abc", nullptr, "clientpoke clid=3 return_code=abc"},
        {nullptr, "7", "clientpoke clid=3 return_code=__7_"},
        {"abc", "7", "clientpoke clid=3 return_code=abc return_code=__7_abc"},
        {"a b|c", nullptr, "clientpoke clid=3 return_code=a\\sb\\pc"},
        {"_single", nullptr, "clientpoke clid=3 return_code=_single"},
    };
    for (const Case& c : cases) {
        // All rows share one connection and one record, so the texts of the row before must go
        // first, or the size check below would fail from the second row on.
        record->clearSent();
        CommandBuilder command("clientpoke");
        command.addParam("clid", uint16_t{3});
        EXPECT_EQ(handler->sendCommand(command, c.caller, c.internal, false, false), 0u);
        ASSERT_EQ(record->texts().size(), 1u);
        EXPECT_EQ(record->texts()[0], c.expected);
    }
}

// Two leading underscores mark the internal form, so a caller's code that starts with them is
// refused with 1538 before anything is sent. A single underscore is allowed, as the "_single" row
// above shows.
TEST_F(Server_Connection_Test, ReservedReturnCodesAreRefusedOnBothPaths) {
    connect();
    Log_Capture log;
    EXPECT_EQ(handler->sendCommand(CommandBuilder("clientpoke"), "__x", nullptr, false, false), 1538u);
    EXPECT_TRUE(log.contains("Invalid return code \"__x\", return codes may not begin with the sequence \"__\"",
                             logging::LogLevel_ERROR));
    EXPECT_EQ(handler->sendCommandLow(CommandBuilder("clientpoke"), "__x"), 1538u);
    EXPECT_TRUE(record->texts().empty());
}

TEST_F(Server_Connection_Test, CommandLowCarriesTheCallersCodeAsCommandLow) {
    connect();
    EXPECT_EQ(handler->sendCommandLow(CommandBuilder("messagelist"), "x y"), 0u);
    const auto sent = record->commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "messagelist return_code=x\\sy");
    // The text alone would look the same on the ordinary path, so the packet type is what tells
    // the two senders apart.
    EXPECT_EQ(sent[0].type, COMMAND_LOW);
}

// Goes through the states in order: not started, connecting, established. The fourth argument of
// sendCommand marks a handshake command, which may go out while connecting but not before the
// start. Other commands get 1794 until initserver has arrived. The fifth argument marks the
// disconnect command.
TEST_F(Server_Connection_Test, StatusDecidesWhatMayBeSent) {
    EXPECT_EQ(handler->sendCommand(CommandBuilder("clientpoke"), nullptr, nullptr, true, false), 1794u);
    EXPECT_EQ(handler->sendCommandLow(CommandBuilder("clientpoke"), nullptr), 1794u);
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(handler->sendCommand(CommandBuilder("clientpoke"), nullptr, nullptr, false, false), 1794u);
    EXPECT_EQ(handler->sendCommand(CommandBuilder("clientek"), nullptr, nullptr, true, false), 0u);
    deliver(kInitserver);
    EXPECT_EQ(handler->sendCommand(CommandBuilder("clientdisconnect"), nullptr, nullptr, false, true), 0u);
    const auto sent = record->commands();
    // Other commands may lie between the two sent here, so only the first and the last are
    // compared.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().text, "clientek");
    EXPECT_TRUE(sent.front().handshake);
    EXPECT_EQ(sent.back().text, "clientdisconnect");
    EXPECT_TRUE(sent.back().disconnect);
    EXPECT_FALSE(sent.back().handshake);
}

TEST_F(Server_Connection_Test, ConnectionInfoRequest) {
    connect();
    EXPECT_EQ(handler->requestConnectionInfo(12, "rc"), 0u);
    EXPECT_EQ(record->texts(), std::vector<std::string>{"getconnectioninfo clid=12 return_code=rc"});
}

// The texts fix the wire form of each request. File entries are joined by pipes: the first shares
// its block with the channel id and password, and the return code follows the last. An empty
// password leaves the bare key chpw. The presigned URL request carries the hash of "abc", while
// the delete and list requests carry the password text as given.
TEST_F(Server_Connection_Test, ObjectStoreRequests) {
    connect();
    EXPECT_EQ(handler->sendS3ftGetPresignedUrl(65535, "abc", {{"a b", "PUT", 10}, {"c", "GET", 0}}, "rc"), 0u);
    EXPECT_EQ(handler->sendS3ftDeleteFile(5, "plain", "k", nullptr), 0u);
    EXPECT_EQ(handler->sendS3ftRenameFile(5, "", "old", "new", nullptr), 0u);
    EXPECT_EQ(handler->sendS3ftListFiles(5, "pw", nullptr), 0u);
    EXPECT_EQ(handler->sendS3ftUploadDoneNotification(5, "x"), 0u);
    EXPECT_EQ(record->texts(),
              (std::vector<std::string>{
                  "s3ft_getpresignedurl chid=65535 chpw=qZs+LnfWnPs2YfGwvWKTgQeC5O4=|key=a\\sb verb=PUT length=10|key=c "
                  "verb=GET length=0 return_code=rc",
                  "s3ft_deletefile chid=5 chpw=plain key=k",
                  "s3ft_renamefile chid=5 chpw key_old=old key_new=new",
                  "s3ft_list_files chid=5 chpw=pw",
                  "s3ft_upload_done_notification chid=5 return_code=x",
              }));
}

// The commands carry the channel id in 16 bits: a larger id would name another channel, so nothing goes out.
TEST_F(Server_Connection_Test, ObjectStoreRequestsRefuseChannelIdsBeyond16Bits) {
    connect();
    // Cut to 16 bits, 70000 would become 4464 and 65536 would become 0. The largest id that passes
    // is 65535, used in the test above.
    EXPECT_EQ(handler->sendS3ftGetPresignedUrl(70000, "", {{"a", "PUT", 1}}, "rc"), 768u);
    EXPECT_EQ(handler->sendS3ftDeleteFile(70000, "", "k", nullptr), 768u);
    EXPECT_EQ(handler->sendS3ftRenameFile(65536, "", "a", "b", nullptr), 768u);
    EXPECT_EQ(handler->sendS3ftListFiles(70000, "", nullptr), 768u);
    EXPECT_EQ(handler->sendS3ftUploadDoneNotification(70000, "x"), 768u);
    EXPECT_TRUE(record->texts().empty());
}

TEST_F(Server_Connection_Test, PasswordsAreHashedUnlessTheHostEncodesThem) {
    EXPECT_EQ(handler->encodePassword(""), "");
    EXPECT_EQ(handler->encodePassword("abc"), "qZs+LnfWnPs2YfGwvWKTgQeC5O4=");  // SHA-1 of "abc" (FIPS 180)
    // The callback is set after the handler exists and takes effect on the next call. It replaces
    // the hash entirely, so its output is the sent form.
    ui.onPasswordEncodeEvent = [](uint64_t, const char* plain, char* out, int32_t size) {
        std::snprintf(out, static_cast<size_t>(size), "enc:%s", plain);
    };
    EXPECT_EQ(handler->encodePassword("abc"), "enc:abc");
    // This callback fills the whole buffer. The result must still be a bounded string of 127
    // characters, so the handler may not rely on the host to end the text.
    ui.onPasswordEncodeEvent = [](uint64_t, const char*, char* out, int32_t size) {
        std::memset(out, 'x', static_cast<size_t>(size));  // no terminator
    };
    EXPECT_EQ(handler->encodePassword("abc"), std::string(127, 'x'));
}

}  // namespace
}  // namespace com::velmora::client_test
