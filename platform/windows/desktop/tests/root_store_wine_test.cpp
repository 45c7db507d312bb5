// The system root store read under Wine: certificates the test imports into the user's root store come back
// with their DER bytes and validity bounds, Wine's own roots come along, and the reading added to a TLS client
// context trusts a loopback server from an imported root but not one from an expired or a foreign root.
#include <gtest/gtest.h>

#include <sstream>

#include "desktop_wine_fixture.h"
#include "root_certificates_fixture.h"
#include "test_tools.h"
#include "windows/desktop/tls/root_certificates.h"

namespace {

using namespace std::chrono_literals;
using com::velmora::client::ui::Root_Certificate;
using com::velmora::client::ui::Root_Store_Contents;
using velmora_test::Test_Certificate;
using velmora_test::Wine_Program;

class RootStoreWine : public velmora_test::Desktop_Host_Test {
protected:
    RootStoreWine() : Desktop_Host_Test("desktop_test_host.exe") {}

    std::string change(const std::string& scenario, const std::vector<const Test_Certificate*>& certificates)
    {
        std::vector<std::string> args = {scenario};
        for (const auto* c : certificates) {
            const std::vector<uint8_t> der = c->der();
            args.push_back(velmora_test::to_hex(der.data(), der.size()));
        }
        auto values = host(args);
        return values["result"].empty() ? "<missing>" : values["result"][0];
    }
    // The store as the host read it.
    Root_Store_Contents read_store()
    {
        auto values = host({"root-store"});
        Root_Store_Contents store;
        store.opened = values["opened"] == std::vector<std::string>{"1"};
        store.closed = values["closed"] == std::vector<std::string>{"1"};
        if (!values["now"].empty()) store.now = std::stoull(values["now"][0]);
        for (const auto& line : values["certificate"]) {
            std::istringstream fields(line);
            Root_Certificate entry;
            std::string hex;
            fields >> entry.not_before >> entry.not_after >> hex;
            const std::string der = velmora_test::from_hex(hex);
            entry.der.assign(der.begin(), der.end());
            store.certificates.push_back(std::move(entry));
        }
        return store;
    }
    static const Root_Certificate* find(const Root_Store_Contents& store, const Test_Certificate& certificate)
    {
        for (const auto& entry : store.certificates)
            if (entry.der == certificate.der()) return &entry;
        return nullptr;
    }
};

TEST_F(RootStoreWine, ImportedRootsAreReadWithTheirBoundsAndTrustedWhileValid)
{
    const std::time_t now = velmora_test::unix_now();
    const Test_Certificate imported = velmora_test::make_root("Imported Root", now - 3600, now + 86400);
    const Test_Certificate expired = velmora_test::make_root("Expired Imported Root", now - 7200, now - 3600);
    const Test_Certificate foreign = velmora_test::make_root("Foreign Root", now - 3600, now + 86400);
    ASSERT_EQ(change("root-add", {&imported, &expired}), "1");

    const Root_Store_Contents store = read_store();
    EXPECT_EQ(change("root-remove", {&imported, &expired}), "1");
    ASSERT_TRUE(store.opened);
    EXPECT_TRUE(store.closed);
    // Wine's store holds the roots it trusts of its own beside the imported ones.
    EXPECT_GT(store.certificates.size(), 2u);
    const Root_Certificate* read = find(store, imported);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->not_before, velmora_test::file_time(now - 3600));
    EXPECT_EQ(read->not_after, velmora_test::file_time(now + 86400));
    ASSERT_NE(find(store, expired), nullptr);
    EXPECT_EQ(find(store, foreign), nullptr);
    const uint64_t linux_now = velmora_test::file_time(velmora_test::unix_now());
    EXPECT_LT(store.now, linux_now + 600'000'000ull);
    EXPECT_GT(store.now + 600'000'000ull, linux_now);

    boost::asio::ssl::context client(boost::asio::ssl::context::tlsv12_client);
    com::velmora::client::ui::add_root_store_certificates(client, store, nullptr);
    EXPECT_EQ(velmora_test::loopback_handshake(velmora_test::make_server(imported), client), "");
    EXPECT_NE(velmora_test::loopback_handshake(velmora_test::make_server(expired), client), "");
    EXPECT_NE(velmora_test::loopback_handshake(velmora_test::make_server(foreign), client), "");

    // Removed again, the root is gone from the next reading.
    EXPECT_EQ(find(read_store(), imported), nullptr);
}

}  // namespace
