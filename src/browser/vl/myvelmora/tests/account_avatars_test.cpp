// The account facade's avatars: a picture checked, scaled and uploaded once per state, a deletion naming the
// service's states, the contacts' avatars kept from the service's answers (and their stored copy), and a
// voice-server client's avatar property read entry by entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "account_fixture.h"
#include "api/account_side.h"
#include "binding/sync_redirects.h"
#include "cache_environment.h"
#include "https_service_process.h"
#include "io_thread.h"
#include "nginx_process.h"
#include "resources/avatar_cache.h"
#include "velmprotobufrpc/http/http_client.h"
#include "shell/settings_database.h"
#include "shell/utilities.h"
#include "test_tools.h"
#include "velmcloud_common/myvelmora_user.pb.h"

namespace com::velmora::client::ui::test {
namespace {

namespace pb = ::com::velmora::myvelmora::proto;
using Avatar_Maps = std::vector<PropertyMap>;

// A still grey PNG of that size (compressed well below the upload limit).
std::string grey_png(uint32_t side) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& kind, const std::string& data) {
    const std::string body = kind + data;
    return be32(uint32_t(data.size())) + body +
           be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string raw;
  for (uint32_t y = 0; y < side; ++y) raw += std::string(1, '\0') + std::string(side, char(0x80));
  std::string packed(compressBound(uLong(raw.size())), '\0');
  uLongf length = uLongf(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  packed.resize(length);
  const std::string header = be32(side) + be32(side) + std::string{8, 0, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

std::string data_url(const std::string& bytes, const std::string& type) {
  return "data:" + type + ";base64," + Base64Encode(bytes);
}

// A contact-avatar answer: per entry the contact's id bytes and its (service state, name) images.
std::string contacts_answer(const std::vector<std::pair<std::string, MyVelmora::Account::Avatar_List>>& entries) {
  pb::user::RequestContactsAvatarInfoResponse response;
  for (const auto& [id, images] : entries) {
    auto* entry = response.add_data();
    pb::user::AvatarRequestID::MYVLKey key;
    key.set_id(id);
    entry->mutable_id()->mutable_key()->PackFrom(key);
    for (const auto& [state, name] : images) {
      auto* image = entry->mutable_info()->mutable_info()->add_map();
      image->set_state(static_cast<pb::AvatarState>(state));
      image->set_name(name);
    }
  }
  return response.SerializeAsString();
}

class AccountAvatars : public AccountFacade {
 protected:
  Avatar_Maps avatars_of(const std::function<void(MyVelmora::Account::Avatars_Done&&)>& call) {
    auto answer = std::make_shared<Answer<Avatar_Maps>>();
    call([answer](const Avatar_Maps& maps) { answer->set(maps); });
    const auto got = answer->wait();
    EXPECT_TRUE(got.has_value());
    return got.value_or(Avatar_Maps{});
  }
  // The page states of the answered maps, in order.
  static std::vector<uint32_t> states_of(const Avatar_Maps& maps) {
    std::vector<uint32_t> states;
    for (const auto& map : maps) states.push_back(std::get<uint32_t>(map.at("state")));
    return states;
  }
  void raise_contacts(const std::string& answer, sync::PayloadPtr payload = nullptr) {
    controller().event_handler().raise<sync::EventType::contact_avatar_result>(
        ::com::velmora::account::Management_Error::unknown, answer, std::move(payload));
  }
  std::vector<nlohmann::json> avatar_events(const std::string& method, size_t count = 1) {
    return service->wait_events("avatar", count,
                                [method](const nlohmann::json& e) { return e.value("method", "") == method; });
  }
};

TEST(AccountAvatarStates, PageAndServiceNumberTheStatesDifferently) {
  const std::vector<std::pair<uint32_t, uint32_t>> page_to_service = {{0, 2}, {1, 3}, {2, 1}, {3, 4}, {4, 0}, {99, 0}};
  for (const auto& [page, service] : page_to_service)
    EXPECT_EQ(MyVelmora::Account::service_avatar_state(page), service) << "page state " << page;
  const std::vector<std::pair<uint32_t, uint32_t>> service_to_page = {{0, 0}, {1, 2}, {2, 0}, {3, 1}, {4, 3}, {5, 0}};
  for (const auto& [service, page] : service_to_page)
    EXPECT_EQ(MyVelmora::Account::page_avatar_state(service), page) << "service state " << service;
}

TEST(AccountAvatarStoredCopy, OneMemberPerContactWithTheFirstNameOfEachStateAndNullForNone) {
  EXPECT_EQ(MyVelmora::Account::contact_avatars_text({}), "null");
  const MyVelmora::Account::Contact_Avatars avatars = {
      {std::string("\x01\x02\x03", 3), {{2, "a.png"}, {4, "b.png"}, {2, "later.png"}}}, {"x", {{1, "c.png"}}}};
  EXPECT_EQ(nlohmann::json::parse(MyVelmora::Account::contact_avatars_text(avatars)),
            nlohmann::json({{"AQID", {{"2", "a.png"}, {"4", "b.png"}}}, {"eA==", {{"1", "c.png"}}}}));
}

TEST_F(AccountAvatars, AServerClientsPropertyIsReadEntryByEntryAndAnyMalformedEntryAnswersNothing) {
  // Without a cache folder the addresses are empty; the states show what was read.
  const std::vector<std::pair<std::string, std::vector<uint32_t>>> cases = {
      {"2,https://a.test/a.png;4,https://a.test/b.png", {0, 3}},
      {"2,https://a.test/a.png;4,https://a.test/b.png;", {}},
      {"x,https://a.test/a.png", {}},
      {"3", {}},
      {"3,https://a.test/a.png,extra", {1}},
      {"", {}},
  };
  for (const auto& [property, states] : cases) {
    const auto maps = avatars_of([&](MyVelmora::Account::Avatars_Done&& done) {
      account->request_avatar_with_vl_server_client_property(property, std::move(done));
    });
    EXPECT_EQ(states_of(maps), states) << property;
  }
}

// The addresses in a client's avatar property are the voice server's choice: only https addresses on the
// account services' avatar host (the "API" "bucket" of "sync_redirect.json") are fetched, on both roads a
// property takes (the account facade's and the account side's for remote apps); any other is never asked for,
// and has an avatar only when the cache holds its picture already.
TEST_F(AccountAvatars, AServerClientsAvatarAddressesAreFetchedOnlyFromTheAvatarHost) {
  velmora_test::Nginx_Process nginx({{"/a.png", grey_png(8), {}}});
  velmora_test::Io_Thread io;
  http_v2::Client_Settings settings;
  settings.ca_file = velmora_test::test_pki().ca_file;
  settings.timeout_seconds = 10;
  auto http = std::make_unique<http_v2::Http_Client>(io.io, settings);
  const velmora_test::Temp_Dir cache;
  SetResourceEnvironment(std::make_shared<Cache_Environment>(cache.path(), http.get()));
  const velmora_test::Temp_Dir config;
  const auto use_bucket = [&](const std::string& bucket) {
    std::ofstream(config.path() / "sync_redirect.json")
        << nlohmann::json({{"API", {{"url", "https://api.test/"}, {"bucket", bucket}}}}).dump();
    forgetSyncRedirects();
    loadSyncRedirects(config.path());
  };
  const std::string port = std::to_string(nginx.port());
  const auto fetched = [&](const std::string& address) {
    const auto facade = avatars_of([&](MyVelmora::Account::Avatars_Done&& done) {
      account->request_avatar_with_vl_server_client_property("2," + address, std::move(done));
    });
    auto side = std::make_shared<Answer<std::vector<PropertyMap>>>();
    requestAvatarsFromCache(*Avatar_Cache::Create(), "1," + address, [side](std::vector<PropertyMap> maps) { side->set(maps); });
    const auto listed = side->wait();
    const bool by_facade = facade.size() == 1 && std::get<std::string>(facade[0].at("url")).rfind("vlic://avatar/", 0) == 0;
    const bool by_side = listed && listed->size() == 1;
    EXPECT_EQ(by_facade, by_side) << address;
    return by_facade && by_side;
  };
  // The default avatar host is the account services' own: loopback is not it.
  use_bucket("");
  EXPECT_FALSE(fetched(nginx.url("/a.png")));
  EXPECT_EQ(nginx.fetches("/a.png"), 0u);
  use_bucket(nginx.url("/avatars/"));
  const std::pair<std::string, bool> addresses[] = {
      {"http://127.0.0.1:" + port + "/a.png", false},
      {"https://localhost:" + port + "/a.png", false},
      {"https://127.0.0.1:1/a.png", false},
      {"file:///etc/passwd", false},
      {"https://127.0.0.1:" + port + "/a.png", true},
  };
  for (const auto& [address, allowed] : addresses) EXPECT_EQ(fetched(address), allowed) << address;
  EXPECT_EQ(nginx.wait_fetches("/a.png", 1, 10), 1u) << "fetched once, then answered from the cache";
  // A picture the cache holds already (the account's own avatar, which this installation's sign-in brought)
  // shows for an address of another host too, which is still never asked for.
  const std::string elsewhere = "https://localhost:" + port + "/a.png";
  const auto folder = cache.path() / "avatar";
  std::filesystem::copy_file(folder / Avatar_Cache::FileNameFor("https://127.0.0.1:" + port + "/a.png"),
                             folder / Avatar_Cache::FileNameFor(elsewhere));
  EXPECT_TRUE(fetched(elsewhere));
  EXPECT_EQ(nginx.fetches("/a.png"), 1u);
  forgetSyncRedirects();
  SetResourceEnvironment(nullptr);
  http.reset();
}

TEST_F(AccountAvatars, ContactAnswersReplaceTheContactsTheyNameAndAreStored) {
  const velmora_test::Temp_Dir dir;
  SettingsDatabase database;
  ASSERT_TRUE(database.Open(dir.path() / "settings.db"));
  account->use_settings_database(&database);
  const std::string ann("\x01\x02\x03", 3), bob("\x04\x05", 2);
  auto contact = [&](const std::string& id) {
    return avatars_of([&](MyVelmora::Account::Avatars_Done&& done) {
      account->request_contact_myvl_avatar(Base64Encode(id), std::move(done));
    });
  };
  // The same contact twice: the second list wins, and its id is reported twice.
  raise_contacts(contacts_answer({{ann, {{2, "first.png"}}}, {bob, {{4, "b.png"}}}, {ann, {{3, "a1.png"}, {1, "a2.png"}}}}));
  EXPECT_EQ(states_of(contact(ann)), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(states_of(contact(bob)), (std::vector<uint32_t>{3}));
  EXPECT_TRUE(contact("unknown").empty());
  EXPECT_EQ(count("avatars:AQID,BAU=,AQID"), 1u);
  EXPECT_EQ(nlohmann::json::parse(database.GetValueOr("avatar_cache_myvlid", "contacts", "")),
            nlohmann::json({{"AQID", {{"3", "a1.png"}, {"1", "a2.png"}}}, {"BAU=", {{"4", "b.png"}}}}));
  // An entry without images removes the contact; contacts not named keep theirs.
  raise_contacts(contacts_answer({{ann, {}}}));
  EXPECT_TRUE(contact(ann).empty());
  EXPECT_EQ(states_of(contact(bob)), (std::vector<uint32_t>{3}));
  raise_contacts(contacts_answer({{bob, {}}}));
  EXPECT_EQ(database.GetValueOr("avatar_cache_myvlid", "contacts", ""), "null");
  // An unparsable answer changes nothing, yet reaches the request; an empty one answers false.
  raise_contacts(contacts_answer({{ann, {{2, "a.png"}}}}));
  for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{{"\xff\xff", true}, {"", false}}) {
    auto answered = std::make_shared<Answer<bool>>();
    auto payload = context_with<4>(std::function<void(bool, const std::string&)>(
        [answered](bool, const std::string& t) { answered->set(!t.empty()); }));
    raise_contacts(text, payload);
    EXPECT_EQ(answered->wait(), expected);
  }
  EXPECT_EQ(states_of(contact(ann)), (std::vector<uint32_t>{0}));
}

TEST_F(AccountAvatars, ContactAvatarsAskedAtTheServiceUpdateTheContactsItAnswers) {
  auto prerequest = [&](std::vector<std::string> ids) {
    auto answer = std::make_shared<Answer<bool>>();
    account->prerequest_contacts_avatars(ids, [answer](bool ok) { answer->set(ok); });
    return answer->wait();
  };
  EXPECT_EQ(prerequest({"AQID"}), false) << "not signed in: nothing is sent";
  const std::string ann("\x01\x02\x03", 3);
  raise_contacts(contacts_answer({{ann, {{2, "https://a.test/ann.png"}}}}));
  // The service knows ann without avatar data (she removed hers).
  service->control({{"op", "account"}, {"uuid", sync::test::kUuid}, {"contact_avatars", {{"010203", ""}}}});
  ASSERT_NO_FATAL_FAILURE(sign_in());
  page.clear();
  EXPECT_EQ(prerequest({"AQID", "BAU="}), true);
  const auto asked = service->wait_events("avatars", 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].value("ids", 0), 2);
  const auto entries = page.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().rfind("avatars:AQID", 0), 0u) << entries.back();
  EXPECT_TRUE(avatars_of([&](MyVelmora::Account::Avatars_Done&& done) {
                account->request_contact_myvl_avatar("AQID", std::move(done));
              }).empty());
}

TEST_F(AccountAvatars, AnUploadChecksThePictureAndSendsOneImagePerState) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // An animated picture is refused before anything is sent.
  EXPECT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) {
              account->upload_own_myvl_avatar(data_url(std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), "image/gif"), {0},
                                              std::move(done));
            }),
            13u);
  // An image that cannot be read throws the reader's error (which the page hears as 20); nothing answers. A
  // FIFO nobody writes to or a folder is refused without waiting on it: the caller is the UI thread.
  velmora_test::Temp_Dir dir;
  const std::filesystem::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> unreadable[] = {{"/no/such/avatar.png", "invalid file path"},
                                                            {fifo.string(), "failed to read file"},
                                                            {dir.path().string(), "failed to read file"}};
  std::atomic<bool> answered{false};
  for (const auto& [path, reason] : unreadable) {
    auto upload = std::async(std::launch::async, [&, path = path]() -> std::string {
      try {
        account->upload_own_myvl_avatar(path, {0}, [&](uint32_t) { answered = true; });
      } catch (const std::invalid_argument& e) {
        return e.what();
      }
      return "no error";
    });
    if (upload.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked reader go on
      ADD_FAILURE() << path << " held the caller";
    }
    EXPECT_EQ(upload.get(), reason) << path;
  }
  EXPECT_FALSE(answered.load());
  EXPECT_TRUE(service->events("avatar").empty());
  // A large still picture is scaled into the box; [0, 0, 3] are two images (online, offline).
  const auto signed_in = [](const nlohmann::json& e) { return e.value("result", "") == "ok"; };
  const size_t logins = service->wait_events("json_login", 1, signed_in).size();
  EXPECT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) {
              account->upload_own_myvl_avatar(data_url(grey_png(1000), "image/png"), {0, 0, 3}, std::move(done));
            }),
            22u);
  const auto uploads = avatar_events("requestUploadAvatar");
  ASSERT_EQ(uploads.size(), 1u);
  const auto& images = uploads[0]["images"];
  ASSERT_EQ(images.size(), 2u) << images.dump();
  EXPECT_EQ(images[0][0], 2);
  EXPECT_EQ(images[1][0], 4);
  const auto stored = service->wait_events("object_store", 1, [](const nlohmann::json& e) {
    return e.value("method", "") == "PUT";
  });
  ASSERT_FALSE(stored.empty());
  // The PNG header's width and height (bytes 16 to 23).
  const auto object = service->control({{"op", "object"}, {"name", stored[0].value("name", "")}});
  EXPECT_EQ(object.value("hex", "").substr(0, 16), "89504e470d0a1a0a");
  EXPECT_EQ(object.value("hex", "").substr(32, 16), "0000014000000140") << "scaled to 320 x 320";
  // Deleting names the service's states; a page state above 3 is state 0. The upload's success signs in again
  // (for the new signed avatar data); until that sign-in is answered there is no session, and a request is
  // refused as invalid data (20).
  ASSERT_GE(service->wait_events("json_login", logins + 1, signed_in).size(), logins + 1)
      << "no sign-in after the upload";
  uint32_t deleted = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    deleted = code_of([&](MyVelmora::Account::Code_Done&& done) {
      account->request_avatar_delete_for_states({5, 1}, std::move(done));
    });
    if (deleted != 20u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(deleted, 22u);
  const auto deletes = avatar_events("requestDeleteAvatar");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["images"], nlohmann::json::array({0, 3}));
}

TEST_F(AccountAvatars, TheOwnAvatarIsEmptyWithoutAvatarData) {
  EXPECT_TRUE(avatars_of([&](MyVelmora::Account::Avatars_Done&& done) {
                account->request_own_myvl_avatar(std::move(done));
              }).empty());
}

}  // namespace
}  // namespace com::velmora::client::ui::test
