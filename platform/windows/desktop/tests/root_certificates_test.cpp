// Adding a read root store to a TLS client context: which certificates go in (strict validity bounds on the
// store's file times), that the ones that go in are trusted by a real handshake, that unreadable ones are
// skipped without a trace, and what is logged when the store failed to open or close.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "root_certificates_fixture.h"
#include "windows/desktop/tls/root_certificates.h"

namespace {

using com::velmora::client::ui::add_root_store_certificates;
using com::velmora::client::ui::Root_Store_Contents;
using velmora_test::make_root;
using velmora_test::make_server;
using velmora_test::Test_Certificate;
using velmora_test::unix_now;
namespace ssl = boost::asio::ssl;

// Compares certificates by content, so a copy decoded from DER matches the one the test made. The
// object list is borrowed from the context and must not be freed; entries that are not
// certificates give null and are passed over.
bool holds(ssl::context& context, const Test_Certificate& certificate)
{
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native_handle()));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (held && X509_cmp(held, certificate.certificate.get()) == 0) return true;
    }
    return false;
}

// Counts every object in the store, whatever its kind, so tests compare it with a count taken
// before the call.
int held_count(ssl::context& context)
{
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native_handle())));
}

// A logger whose sink keeps the last 16 formatted lines in memory, so a test can compare the level
// and the text exactly.
struct Recorded_Logger {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("transfers", sink);
    Recorded_Logger()
    {
        // The default level is info, which would drop the debug line about a failed close.
        logger->set_level(spdlog::level::trace);
        // The line is the level, a space and the message. The empty end-of-line string means that
        // a line break in a recorded line came from the message itself.
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
    }
    std::vector<std::string> lines() const { return sink->last_formatted(); }
};

// The reading time is fixed by the test and not taken from the clock during the call, so a bound
// can lie exactly on it or a single 100 ns unit away.
TEST(RootStoreCertificates, OnlyCertificatesStrictlyWithinTheirBoundsAtTheReadingAreAdded)
{
    const std::time_t now = unix_now();
    const uint64_t reading = velmora_test::file_time(now);
    // By its own dates this root is valid for an hour either side of now, and each case uses the
    // same DER, so only the bounds in the store entry differ.
    const Test_Certificate root = make_root("Bounds Root", now - 3600, now + 3600);
    struct Case {
        const char* name;
        uint64_t not_before;
        uint64_t not_after;
        bool added;
    };
    // The first row leaves one unit on each side of the reading and passes. The fourth has
    // not_before equal to the reading and the fifth not_after equal to it; a comparison that
    // allowed equality would let both in.
    const Case cases[] = {
        {"valid", reading - 1, reading + 1, true},
        {"expired", reading - 20, reading - 10, false},
        {"not yet valid", reading + 10, reading + 20, false},
        {"starts at the reading to the unit", reading, reading + 10, false},
        {"ends at the reading to the unit", reading - 10, reading, false},
    };
    for (const Case& c : cases) {
        // A new context for each case, since the root added by the first row would otherwise still
        // be found in the later ones.
        ssl::context context(ssl::context::tlsv12_client);
        Root_Store_Contents store;
        store.opened = true;
        store.now = reading;
        // The store's own bounds decide, not the ones inside the DER.
        store.certificates.push_back({root.der(), c.not_before, c.not_after});
        add_root_store_certificates(context, store, nullptr);
        EXPECT_EQ(holds(context, root), c.added) << c.name;
    }
}

// Goes beyond looking into the store: the outcome is that of a real chain verification, where an
// empty string from loopback_handshake means success and any other text is the client's error.
TEST(RootStoreCertificates, AServerFromAnAddedRootIsTrustedAndOneFromAnotherRootIsNot)
{
    const std::time_t now = unix_now();
    const Test_Certificate store_root = make_root("Store Root", now - 3600, now + 86400);
    const Test_Certificate expired_root = make_root("Expired Root", now - 7200, now - 3600);
    const Test_Certificate other_root = make_root("Other Root", now - 3600, now + 86400);
    Root_Store_Contents store;
    store.opened = true;
    store.now = velmora_test::file_time(now);
    store.certificates = {store_root.store_entry(now - 3600, now + 86400),
                          expired_root.store_entry(now - 7200, now - 3600)};

    // No default verify paths are loaded, so the client trusts only what the next call adds. The
    // three handshakes share this context, and none of them adds a root.
    ssl::context client(ssl::context::tlsv12_client);
    add_root_store_certificates(client, store, nullptr);
    EXPECT_EQ(velmora_test::loopback_handshake(make_server(store_root), client), "");
    EXPECT_NE(velmora_test::loopback_handshake(make_server(other_root), client), "");
    EXPECT_NE(velmora_test::loopback_handshake(make_server(expired_root), client), "");
}

// The bounds of all five entries admit the reading, so the dates exclude none of them and only the
// DER decides.
TEST(RootStoreCertificates, UnreadableCertificatesAreSkippedWithoutATrace)
{
    const std::time_t now = unix_now();
    const Test_Certificate good = make_root("Good Root", now - 3600, now + 3600);
    std::vector<uint8_t> truncated = good.der();
    // Half of a certificate still starts with a plausible header, but the length stated there runs
    // past the end of the data. This fails differently from the three stray bytes and the empty
    // entry.
    truncated.resize(truncated.size() / 2);
    Root_Store_Contents store;
    store.opened = true;
    store.now = velmora_test::file_time(now);
    store.certificates = {{{0x01, 0x02, 0x03}, store.now - 1, store.now + 1},
                          {truncated, store.now - 1, store.now + 1},
                          {{}, store.now - 1, store.now + 1},
                          {good.der(), store.now - 1, store.now + 1},
                          {good.der(), store.now - 1, store.now + 1}};   // a second copy changes nothing

    ssl::context context(ssl::context::tlsv12_client);
    const int before = held_count(context);
    Recorded_Logger log;
    add_root_store_certificates(context, store, log.logger);
    EXPECT_TRUE(holds(context, good));
    // Five entries raise the count by one: three can't be decoded, and the second good copy is not
    // stored again.
    EXPECT_EQ(held_count(context), before + 1);
    EXPECT_TRUE(log.lines().empty());
    // A failed decode puts entries on OpenSSL's error queue, which belongs to the thread and not
    // to this context. Left there, they could be taken for the error of a later, unrelated TLS
    // operation.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// The entry is valid by its dates, so the failed open alone must keep it out, both with and
// without a logger.
TEST(RootStoreCertificates, AStoreThatDidNotOpenLeavesTheContextAndLogsOnlyWithALogger)
{
    Root_Store_Contents store;
    store.opened = false;
    store.open_error = "Access denied.\r\n";
    const std::time_t now = unix_now();
    const Test_Certificate root = make_root("Unread Root", now - 3600, now + 3600);
    store.certificates = {root.store_entry(now - 3600, now + 3600)};   // not trusted from a failed open

    ssl::context context(ssl::context::tlsv12_client);
    const int before = held_count(context);
    add_root_store_certificates(context, store, nullptr);
    EXPECT_EQ(held_count(context), before);

    Recorded_Logger log;
    add_root_store_certificates(context, store, log.logger);
    EXPECT_EQ(held_count(context), before);
    // Exactly one line at error level, with the system's message passed on unchanged, including
    // its trailing line break.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error Failed to load root certificates: Access denied.\r\n"});
}

// A failed close comes after the certificates were read, so the root is still added and the
// failure is reported only at debug level.
TEST(RootStoreCertificates, AFailedCloseIsLoggedAtDebugLevelAfterTheCertificatesWereAdded)
{
    const std::time_t now = unix_now();
    const Test_Certificate root = make_root("Closing Root", now - 3600, now + 3600);
    Root_Store_Contents store;
    store.opened = true;
    store.now = velmora_test::file_time(now);
    store.certificates = {root.store_entry(now - 3600, now + 3600)};
    store.closed = false;
    store.close_error = "The handle is invalid.\r\n";

    ssl::context context(ssl::context::tlsv12_client);
    Recorded_Logger log;
    add_root_store_certificates(context, store, log.logger);
    EXPECT_TRUE(holds(context, root));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"debug Failed to close certificate store: The handle is invalid.\r\n"});
    // The root is already in this context, so this call also repeats an addition, and it must get
    // past the close failure with a null logger.
    add_root_store_certificates(context, store, nullptr);   // and nothing to log without a logger
}

}  // namespace
