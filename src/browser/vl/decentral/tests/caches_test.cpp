// The well-known cache and the chat token forms of the token cache over the process's HTTP client, against the
// test HTTPS service (and a plain one): shared fetches, failures answered to every caller and fetched again,
// only trusted service addresses handed out, tokens reused for their max-age on an injected clock, bad answers,
// refused requests and the cache's end with callers waiting.
#include <atomic>
#include <future>

#include <nlohmann/json.hpp>

#include "decentral/tests/decentral_test_support.h"
#include "decentral/token_cache.h"
#include "decentral/well_known_cache.h"
#include "shell/utilities.h"
#include "velmprotobufrpc/http/http_client.h"

namespace decentral_test {
namespace {

using nlohmann::json;
using velmora_test::Https_Service_Process;
using velmora_test::Service_Config;

// Serves both as the route key for the document and as the path the tests expect in the service's
// request log, so one constant keeps the two sides equal.
const std::string kDocumentPath = "/.well-known/velmora/" + std::string(dc::kWellKnownDocumentName);

// Answers of one cache call, in arrival order.
class Texts {
 public:
  // The lambda keeps a bare pointer to this object, so a Texts has to outlive the callbacks it
  // hands out. Notifying with the mutex held keeps a woken wait() from returning before the
  // callback is done with the condition variable.
  dc::WellKnownCache::Callback callback() {
    return [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_texts.push_back(text);
      m_changed.notify_all();
    };
  }
  // Flattens an answer to "label code token". A failure carries an empty token, so its text ends
  // in a blank: label "a" with code 1 becomes "a 1 ".
  dc::TokenCache::TokenCallback tokenCallback(const std::string& label) {
    return [this, label](uint32_t code, const std::string& token) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_texts.push_back(label + " " + std::to_string(code) + " " + token);
      m_changed.notify_all();
    };
  }
  // Gives up after 60 s and returns whatever has arrived, so a lost answer shows as a failed
  // comparison instead of a hang. Texts from earlier calls on the same object stay in the list,
  // which is why later waits in a test ask for a running total.
  std::vector<std::string> wait(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, 60s, [&] { return m_texts.size() >= count; });
    return m_texts;
  }
  // A snapshot without waiting. Used right after a call, it proves that the answer came before
  // that call returned.
  std::vector<std::string> now() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_texts;
};

class Caches : public Transfer_Fixture {
 protected:
  // The service has to run before its port can be put into a domain, so tests call domainOf on the
  // returned process. That process must be kept for as long as requests are expected to succeed.
  std::unique_ptr<Https_Service_Process> start(json routes, bool tls = true) {
    Service_Config config;
    config.routes = std::move(routes);
    config.max_seconds = 240;
    if (!tls) config.certificate = {};
    auto service = std::make_unique<Https_Service_Process>(config);
    makeCache();
    return service;
  }
  // Both caches are given the client as a plain pointer, so a token cache may only be made after
  // this has run.
  void makeCache() {
    com::velmora::http_v2::Client_Settings settings;
    settings.timeout_seconds = 20;
    // The test service's certificate comes from the test PKI, so the client needs that CA to
    // accept the connection.
    settings.ca_file = velmora_test::test_pki().ca_file;
    http = std::make_unique<com::velmora::http_v2::Http_Client>(io.GetIoContext(), settings);
    cache = std::make_shared<dc::WellKnownCache>(http.get(), logger);
  }
  // The port is part of the domain, so the caches treat services on different ports as different
  // domains.
  static std::string domainOf(const Https_Service_Process& service) {
    return "127.0.0.1:" + std::to_string(service.port());
  }
  // Users go before what they use: the token cache holds the client's plain pointer and reaches
  // the well-known cache through a getter, and the well-known cache holds the client's pointer
  // too.
  void TearDown() override {
    tokens.reset();
    cache.reset();
    http.reset();
  }

  std::unique_ptr<com::velmora::http_v2::Http_Client> http;
  std::shared_ptr<dc::WellKnownCache> cache;
  std::shared_ptr<dc::TokenCache_Impl> tokens;
};

TEST(Trusted_Services, OnlyHttpsAddressesOfTheDomainOrBelowItAreUsed) {
  // Ports are ignored on both sides and letter case does not matter. A host below the domain needs
  // a dot in front of it: "files.example.org" passes, while "evilexample.org" merely ends in the
  // same letters. An IP address has nothing below it, and "https:" without "//" is no usable
  // address.
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"example.org", "https://example.org/v1", true},
      {"example.org", "https://files.example.org:8443/x", true},
      {"example.org", "https://FILES.Example.ORG/x", true},
      {"example.org:9000", "https://example.org:444/", true},
      {"example.org", "http://example.org/", false},
      {"example.org", "https://evil.com/", false},
      {"example.org", "https://evilexample.org/", false},
      {"example.org", "https://example.org.evil.com/", false},
      {"example.org", "https://example.org", true},
      {"example.org", "https:example.org/", false},
      {"127.0.0.1:9000", "https://127.0.0.1:9001/", true},
      {"127.0.0.1", "https://x.127.0.0.1/", false},
      {"[::1]:9", "https://[::1]:10/", true},
  };
  for (const auto& [domain, url, trusted] : cases) {
    EXPECT_EQ(dc::isTrustedServiceUrl(domain, url), trusted) << domain << " " << url;
  }
}

TEST_F(Caches, CallersOfOneDomainShareOneFetchAndLaterOnesAreAnsweredAtOnce) {
  const std::string document = R"({"files":{"base_url":"https://files.example"}})";
  auto service = start({{kDocumentPath, {{"body", document}, {"delay", 1}}}});
  const std::string domain = domainOf(*service);
  Texts texts;
  // The route's delay keeps the first fetch open while the other two calls join it; without it
  // they could be answered from the cache and the test would prove nothing about sharing.
  for (int i = 0; i < 3; ++i) cache->get_or_request_well_known(domain, texts.callback());
  EXPECT_TRUE(cache->is_well_known_pending(domain));
  EXPECT_EQ(texts.wait(3), std::vector<std::string>(3, document));
  EXPECT_EQ(service->paths(1), std::vector<std::string>{kDocumentPath});
  bool answered = false;
  // The lambda writes to a local by reference and the flag is checked without a wait, so this only
  // passes when the answer is given inside the call.
  cache->get_or_request_well_known(domain, [&](const std::string& text) { answered = text == document; });
  EXPECT_TRUE(answered) << "a cached document is answered before the call returns";
  EXPECT_EQ(cache->get_cached_well_known(domain), document);
  // Asks for two requests but allows only 300 ms, so a list of one shows that the cached answer
  // caused no second fetch.
  EXPECT_EQ(service->paths(2, 300ms).size(), 1u);
}

TEST_F(Caches, AFailedFetchAnswersEveryCallerEmptyAndTheNextCallFetchesAgain) {
  const std::string document = R"({"chat":{"domain":"chat.example"}})";
  // An array route gives its answers in turn. The delay on the 404 makes the second caller join
  // the failing fetch; a fetch of its own would use up the good document meant for the later call.
  auto service = start({{kDocumentPath, json::array({{{"status", 404}, {"delay", 1}}, {{"body", document}}})}});
  const std::string domain = domainOf(*service);
  Texts first;
  cache->get_or_request_well_known(domain, first.callback());
  cache->get_or_request_well_known(domain, first.callback());
  EXPECT_EQ(first.wait(2), std::vector<std::string>(2, ""));
  EXPECT_TRUE(sink->has("error Failed to get well known file: status=404"));
  EXPECT_FALSE(cache->has_well_known(domain));
  Texts second;
  cache->get_or_request_well_known(domain, second.callback());
  EXPECT_EQ(second.wait(1), std::vector<std::string>{document});
  // The chat entry is a bare domain and is returned although it is not below the asked one, unlike
  // the base_url entries, which go through the address check.
  EXPECT_EQ(cache->get_service_entry(domain, dc::WellKnownService::Chat), "chat.example");
  // An empty domain, or a cache without a client, answers the empty text at once.
  Texts none;
  cache->get_or_request_well_known("", none.callback());
  EXPECT_EQ(none.now(), std::vector<std::string>{""});
}

TEST_F(Caches, ADomainWithoutAnHttpsServerIsAskedInTheClearButOnlyHttpsAddressesAreUsed) {
  Service_Config config;
  config.certificate = {};
  // The port is picked before the service starts because the document has to name it.
  config.port = velmora_test::free_port(false);
  config.max_seconds = 240;
  const std::string domain = "127.0.0.1:" + std::to_string(config.port);
  // One entry for each outcome: https on the asked domain is kept, http on the same domain is
  // dropped, and https on a foreign host is dropped.
  const std::string document = json{{"files", {{"base_url", "https://" + domain}}},
                                    {"authorization", {{"base_url", "http://" + domain}}},
                                    {"velmora.server", {{"base_url", "https://elsewhere.example"}}}}
                                   .dump();
  config.routes = {{kDocumentPath, {{"body", document}}}};
  auto plain = std::make_unique<Https_Service_Process>(config);
  makeCache();
  Texts texts;
  cache->get_or_request_well_known(domain, texts.callback());
  // The callback receives the document unchanged, refused addresses included; the filter applies
  // when a single entry is read through get_service_entry.
  EXPECT_EQ(texts.wait(1), std::vector<std::string>{document});
  EXPECT_EQ(cache->get_service_entry(domain, dc::WellKnownService::Files), "https://" + domain);
  EXPECT_EQ(cache->get_service_entry(domain, dc::WellKnownService::Authorization), "");
  EXPECT_EQ(cache->get_service_entry(domain, dc::WellKnownService::Server), "");
  EXPECT_TRUE(sink->has("warning Ignoring the well-known authorization address"));
}

// ---- the chat token forms ----

class Chat_Tokens : public Caches {
 protected:
  // A service whose document names itself as the token service, with the routes made for its domain.
  std::unique_ptr<Https_Service_Process> serve(const std::function<json(const std::string&)>& routes,
                                               std::string document = {}) {
    Service_Config config;
    config.port = velmora_test::free_port(false);
    config.max_seconds = 240;
    domain = "127.0.0.1:" + std::to_string(config.port);
    // `domain` is set first because the route makers and downloadPath build their paths from it.
    // The document route is added afterwards, so it replaces any route made for the same path.
    config.routes = routes(domain);
    if (document.empty()) document = json{{"authorization", {{"base_url", "https://" + domain}}}}.dump();
    config.routes[kDocumentPath] = {{"body", document}};
    auto service = std::make_unique<Https_Service_Process>(config);
    makeCache();
    // The clock reads the fixture's `now`, so tests move time by hand.
    tokens = std::make_shared<dc::TokenCache_Impl>(
        http.get(), [this] { return cache; }, nullptr, logger, [this] { return now.load(); });
    return service;
  }
  std::string room() const { return "!room:" + domain; }
  std::string downloadPath(const std::string& item) const {
    return "/v1/matrix_downloadtoken/" + com::velmora::client::ui::UrlEncodePath(room()) + "/" + item;
  }
  static json none(const std::string&) { return json::object(); }

  // In seconds, the unit of max-age. Atomic because the cache may read it on another thread while
  // a test advances it.
  std::atomic<uint64_t> now{1000000};
  std::string domain;
};

TEST_F(Chat_Tokens, EqualRequestsShareOnePostAndTheTokenIsKeptForItsMaxAge) {
  auto service = serve([&](const std::string& d) {
    domain = d;
    return json{{downloadPath("item"), {{"body", R"({"token":"t1"})"}, {"delay", 1},
                                        {"headers", {{"Cache-Control", "no-cache, max-age=600"}}}}}};
  });
  const std::string path = downloadPath("item");
  Texts texts;
  tokens->get_or_request_token("first", room(), "item", R"({"Token":"a"})", texts.tokenCallback("one"));
  // The second call may only come once the first is registered as pending; the delayed answer then
  // keeps the POST open long enough to be shared.
  ASSERT_TRUE(waitUntil([&] { return tokens->pendingCount() == 1; }));
  tokens->get_or_request_token("first", room(), "item", R"({"Token":"a"})", texts.tokenCallback("two"));
  EXPECT_EQ(texts.wait(2), (std::vector<std::string>{"one 0 t1", "two 0 t1"}));
  const auto posts = service->requests(path, 1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["method"], "POST");
  EXPECT_EQ(posts[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(posts[0]["body_sha256"], sha256Hex(R"({"Token":"a"})"));
  // 600 s less the margin: still handed out after 594 s, asked for again at 595.
  now += 594;
  // The body differs from the first request's, yet the kept token is returned: the body plays no
  // part in finding it.
  tokens->get_or_request_token("first", room(), "item", "{}", texts.tokenCallback("cached"));
  EXPECT_EQ(texts.now().back(), "cached 0 t1");
  EXPECT_EQ(service->requests(path, 2, 300ms).size(), 1u);
  // The token arrived at 1000000 with 600 s to live. At 1000594 it was still valid and at 1000595
  // it is not, so the margin is 5 s.
  now += 1;
  tokens->get_or_request_token("first", room(), "item", "{}", texts.tokenCallback("new"));
  EXPECT_EQ(texts.wait(4).back(), "new 0 t1");
  EXPECT_EQ(service->requests(path, 2).size(), 2u);
}

TEST_F(Chat_Tokens, BadAnswersFailEveryCallerAndNothingIsKept) {
  auto service = serve([](const std::string&) {
    // Used strictly in order: the first answer serves both "a" and "b", and the others serve
    // "number", "status" and "once". An additional POST anywhere would shift all that follow.
    return json{{"/v1/matrix_uploadtoken", json::array({{{"body", "not json"}, {"delay", 1}},
                                                        {{"body", R"({"token":5})"}},
                                                        {{"status", 500}, {"body", "{}"}},
                                                        {{"body", R"({"token":"up"})"}}})}};
  });
  Texts texts;
  tokens->get_or_request_token(domain, "identity", "{}", texts.tokenCallback("a"));
  ASSERT_TRUE(waitUntil([&] { return tokens->pendingCount() == 1; }));
  tokens->get_or_request_token(domain, "identity", "{}", texts.tokenCallback("b"));
  EXPECT_EQ(texts.wait(2), (std::vector<std::string>{"a 1 ", "b 1 "}));
  EXPECT_TRUE(sink->has("error Received invalid data from endpoint"));
  // Valid JSON whose token is a number, not a string, is refused just like text that does not
  // parse.
  tokens->get_or_request_token(domain, "identity", "{}", texts.tokenCallback("number"));
  EXPECT_EQ(texts.wait(3).back(), "number 1 ");
  tokens->get_or_request_token(domain, "identity", "{}", texts.tokenCallback("status"));
  EXPECT_EQ(texts.wait(4).back(), "status 1 ");
  EXPECT_TRUE(sink->has("error Endpoint connection failed (500)"));
  // Without max-age a token serves its callers once and is asked for anew.
  tokens->get_or_request_token(domain, "identity", "{}", texts.tokenCallback("once"));
  EXPECT_EQ(texts.wait(5).back(), "once 0 up");
  // The key is the domain and the identity joined without a separator.
  EXPECT_FALSE(tokens->hasValidToken(domain + "identity"));
}

TEST_F(Chat_Tokens, WrongRoomsAndDomainsWithoutATokenServiceAreAnsweredOnce) {
  auto service = serve(none, R"({"files":{}})");
  Texts texts;
  // A room without a colon names no server, so 1538 comes back before the call returns.
  tokens->get_or_request_token("f", "no-colon", "i", "{}", texts.tokenCallback("room"));
  EXPECT_EQ(texts.now(), std::vector<std::string>{"room 1538 "});
  tokens->get_or_request_token("f", "!r:127.0.0.1:1", "i", "{}", texts.tokenCallback("nodoc"));
  EXPECT_EQ(texts.wait(2).back(), "nodoc 1796 ");
  // A document without a token service: answered, and not fetched again and again.
  tokens->get_or_request_token(domain, "who", "{}", texts.tokenCallback("noservice"));
  EXPECT_EQ(texts.wait(3).back(), "noservice 1796 ");
  tokens->get_or_request_token(domain, "who", "{}", texts.tokenCallback("again"));
  EXPECT_EQ(texts.wait(4).back(), "again 1796 ");
  // The one request is the document fetch for "noservice"; "again" was answered from the kept
  // document.
  EXPECT_EQ(service->paths(2, 300ms).size(), 1u);
}

TEST_F(Chat_Tokens, ARefusedRequestAndTheCachesEndAnswerTheirCallers) {
  auto service = serve([](const std::string&) {
    return json{{"/v1/matrix_uploadtoken", {{"body", R"({"token":"late"})"}, {"delay", 3}}}};
  });
  Texts texts;
  tokens->get_or_request_token(domain, "waiting", "{}", texts.tokenCallback("waiting"));
  // Waits until the POST has reached the service, so the caller is waiting for a token and no
  // longer for the document.
  ASSERT_TRUE(waitUntil([&] { return !service->requests("/v1/matrix_uploadtoken", 1, 0ms).empty(); }));
  // Drops the last reference while the POST is open. The destructor itself answers with 7, as the
  // check without a wait shows.
  tokens.reset();
  EXPECT_EQ(texts.now(), std::vector<std::string>{"waiting 7 "});
  // A client that takes no more requests: the callers are told at once, and the key is free again.
  tokens = std::make_shared<dc::TokenCache_Impl>(
      http.get(), [this] { return cache; }, nullptr, logger, [this] { return now.load(); });
  // The domain's document is already cached, so the next call gets as far as the POST and fails
  // there with 1, not with the 1796 of a missing document.
  http->stop();
  tokens->get_or_request_token(domain, "refused", "{}", texts.tokenCallback("refused"));
  EXPECT_EQ(texts.now().back(), "refused 1 ");
  EXPECT_EQ(tokens->pendingCount(), 0u);
}

}  // namespace
}  // namespace decentral_test
