// Where the trust anchors come from: the probe paths (missing, a folder, a FIFO, then a file), the cached
// choice, the built-in text, and real handshakes against the test service with each source.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "http_fixture.h"
#include "velmprotobufrpc/http/trust_source.h"

using namespace com::velmora::http_v2;
using velmora_test::Replies;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t certificates_in(const std::string& pem)
{
    size_t count = 0;
    for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++count;
    return count;
}

// One GET against the test service trusting only `trust` (no extra anchors).
std::string handshake(const std::shared_ptr<Trust_Source>& trust, const velmora_test::Https_Service_Process& service)
{
    boost::asio::io_context owner;
    Client_Settings settings;
    settings.timeout_seconds = 10;
    settings.trust = trust;
    Http_Client client(owner, settings);
    Replies replies;
    if (!client.get(service.url("/x"), {}, replies.callback()))
        return "refused";
    return replies.first().error;
}

}  // namespace

TEST(TrustSource, ProbesUntilARegularFileAndKeepsIt)
{
    velmora_test::Temp_Dir dir;
    const std::string fifo = (dir.path() / "fifo.pem").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifth = (dir.path() / "fifth.pem").string();
    std::ofstream(fifth) << read_file(velmora_test::test_pki().ca_file);
    Trust_Source source({(dir.path() / "missing.pem").string(), dir.path().string(), fifo,
                         (dir.path() / "gone" / "x.pem").string(), fifth},
                        "");
    EXPECT_EQ(source.ca_bundle_path(), fifth);
    std::remove(fifth.c_str());
    EXPECT_EQ(source.ca_bundle_path(), fifth);  // kept: nothing is probed again

    Trust_Source none({(dir.path() / "missing.pem").string()}, "");
    EXPECT_EQ(none.ca_bundle_path(), "");
    std::ofstream((dir.path() / "missing.pem").string()) << "x";
    EXPECT_EQ(none.ca_bundle_path(), (dir.path() / "missing.pem").string());  // probed again while none was found
}

TEST(TrustSource, BuiltInStores)
{
    const std::string ca = read_file(velmora_test::test_pki().ca_file);
    const std::string other = read_file(velmora_test::test_pki().untrusted_ca_file);
    const std::string text = ca + other;
    Trust_Source source({"/nonexistent"}, text);
    X509_STORE* first = source.built_in_ca_store();
    X509_STORE* second = source.built_in_ca_store();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(second);
    X509_STORE_free(first);
    EXPECT_EQ(sk_X509_OBJECT_num(objects), 2);
    X509_STORE_free(second);
    EXPECT_EQ(source.built_in_count(), 2u);
    Trust_Source broken({"/nonexistent"}, "not a certificate");
    EXPECT_EQ(broken.built_in_ca_store(), nullptr);
}

TEST(TrustSource, HandshakesSucceedWithEachSourceAndFailWithout)
{
    velmora_test::Service_Config config;
    config.routes = {{"/x", {{"status", 200}, {"body", "ok"}}}};
    velmora_test::Https_Service_Process service(config);
    velmora_test::Temp_Dir dir;
    const std::string fifth = (dir.path() / "fifth.pem").string();
    std::ofstream(fifth) << read_file(velmora_test::test_pki().ca_file);
    const std::string missing = (dir.path() / "missing").string();
    const std::string ca_text = read_file(velmora_test::test_pki().ca_file);
    static std::string built_in;  // the source keeps a view
    built_in = ca_text;

    EXPECT_EQ(handshake(std::make_shared<Trust_Source>(std::vector<std::string>{missing, missing, missing, missing,
                                                                                 fifth},
                                                       ""),
                        service),
              "No error");
    EXPECT_EQ(handshake(std::make_shared<Trust_Source>(std::vector<std::string>{missing}, built_in), service),
              "No error");
    // The public roots alone do not know the test CA.
    EXPECT_EQ(handshake(std::make_shared<Trust_Source>(std::vector<std::string>{missing}, Trust_Source::built_in_bundle()),
                        service),
              "Canceled: SSL server verification failed");
}

TEST(TrustSource, SharedStoresAreBuiltOnceAndExchangesAddNothingToThem)
{
    velmora_test::Service_Config config;
    config.routes = {{"/x", {{"status", 200}, {"body", "ok"}}}};
    velmora_test::Https_Service_Process service(config);
    const std::string ca_file = velmora_test::test_pki().ca_file;
    // The "system" bundle holds only a CA that did not issue the service's leaf.
    auto source = std::make_shared<Trust_Source>(std::vector<std::string>{velmora_test::test_pki().untrusted_ca_file},
                                                 "");
    const auto objects = [](X509_STORE* store) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); };
    X509_STORE* with_ca = source->shared_store(ca_file);
    X509_STORE* again = source->shared_store(ca_file);
    X509_STORE* base_only = source->shared_store({});
    ASSERT_NE(with_ca, nullptr);
    ASSERT_NE(base_only, nullptr);
    EXPECT_EQ(with_ca, again);
    EXPECT_NE(with_ca, base_only);
    EXPECT_EQ(objects(with_ca), 2);
    EXPECT_EQ(objects(base_only), 1);
    EXPECT_EQ(source->shared_store("/nonexistent/ca.pem"), nullptr);

    const auto get = [&](const std::string& extra) {
        boost::asio::io_context owner;
        Client_Settings settings;
        settings.timeout_seconds = 10;
        settings.trust = source;
        settings.ca_file = extra;
        Http_Client client(owner, settings);
        Replies replies;
        EXPECT_TRUE(client.get(service.url("/x"), {}, replies.callback()));
        return replies.first().error;
    };
    EXPECT_EQ(get(ca_file), "No error");
    EXPECT_EQ(get(ca_file), "No error");
    EXPECT_EQ(get({}), "Canceled: SSL server verification failed");
    // Exchanges verify against exactly these anchors: nothing (such as the system's default paths) was added.
    EXPECT_EQ(objects(with_ca), 2);
    EXPECT_EQ(objects(base_only), 1);
    X509_STORE_free(with_ca);
    X509_STORE_free(again);
    X509_STORE_free(base_only);
}

// Reading the anchors is the process's own work, done once, and no part of an exchange with the server: an
// exchange that waits for it (here an extra anchors file that is a FIFO, written only after the deadline) still
// has its whole deadline for the server.
TEST(TrustSource, AnExchangeWaitingForTheAnchorsKeepsItsDeadlineForTheServer)
{
    velmora_test::Service_Config config;
    config.routes = {{"/x", {{"status", 200}, {"body", "ok"}}}};
    velmora_test::Https_Service_Process service(config);
    velmora_test::Temp_Dir dir;
    const std::string slow = (dir.path() / "slow.pem").string();
    ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
    boost::asio::io_context owner;
    Client_Settings settings;
    settings.timeout_seconds = 5;
    settings.trust = std::make_shared<Trust_Source>(std::vector<std::string>{velmora_test::test_pki().untrusted_ca_file}, "");
    settings.ca_file = slow;
    Http_Client client(owner, settings);
    Replies replies;
    ASSERT_TRUE(client.get(service.url("/x"), {}, replies.callback()));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_TRUE(replies.seen().empty()) << "answered before its anchors could be read";
    std::ofstream(slow) << read_file(velmora_test::test_pki().ca_file);
    const auto reply = replies.first();
    EXPECT_EQ(reply.error, "No error");
    EXPECT_EQ(reply.body, "ok");
}

TEST(TrustSource, TheProcessWideSourceTakesTheSystemBundle)
{
    EXPECT_EQ(trust_source().ca_bundle_path(), "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(&trust_source(), &trust_source());
    const std::string system = read_file("/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(certificates_in(std::string(Trust_Source::built_in_bundle())), certificates_in(system));
    EXPECT_GT(trust_source().built_in_count(), 100u);
}
