// The account in the velmora window: the settings' account panel against the fake account service and the push
// service on loopback (named by "API" of "sync_redirect.json", their test CA added with "--account-ca-file"),
// driven as a person drives it: a wrong password, the sign-in, the one-time code an account with two-factor asks
// for, a restart that stays signed in, the sign-out; and two installations (two programs, each on a desktop of its
// own with its own home and XDG folders) signed in to one account (at once, agreeing on the account's default),
// an identity made in one window reaching the other's and a rename there coming back, one made at a sign-out and
// used staying at the next sign-in, and so a bookmark and its delete, and a recorded push-to-talk key; the
// same bookmarks changed in both while the service is away settle on the later change in both, and an
// installation started while it is away shows its items offline and syncs its changes once it is back.
// Afterwards neither the settings database, the file cache's database nor the logs hold a password, a login key,
// a session or sign-in token, a push token or a chat password. The account's badges:
// redeemed in the panel, painted, and the ones chosen to be shown still chosen after a restart. The account's
// avatar: chosen in the file chooser, painted, told to a connected voice server and withdrawn from it when removed.
// Identity data the service holds that never verifies: told under the signed-in account, with no sign-in loop.
// Signed in (the seeded account and run.sh's demo account), the window connects to the test voice server, which
// finds the account proved in clientinit, and again after a restart still signed in; on run.sh's voice server the
// other clients see the demo account's badges and avatar.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_service_process.h"
#include "clientlib_host.h"
#include "https_service_process.h"
#include "seeded_account.h"
#include "tool_server_process.h"
#include "transfer_files.h"
#include "ui_window.h"
#include "velmora_client_lib/src/connect_status.h"
#include "velmora_client_lib/tests/account_identity_record.h"
#include "velmcloud_common/myvelmora_avatar_common.pb.h"
#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcloud_common/myvelmora_push.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/item.h"
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/keychain/key_chain_holder.h"
#include "velmcrypto/src/keychain/key_chain_ptr.h"

namespace {

using namespace velmora_ui_window;
using nlohmann::json;
namespace fs = std::filesystem;

// A screenshot of the settings once they are painted: the start page's brand colour is gone.
bool settings_painted(const velmora_test::Screenshot& shot) { return shot.count(kBrand) < 100000; }

struct Seeded_Account {
  const char* uuid;
  const char* email;
  const char* password;
  const char* username;
  const char* otp;  // empty: no second factor
};
constexpr Seeded_Account kPlain{"1a2b3c4d-0000-4000-8000-00000000a001", "amy@example.test", "Amy-pass-7Rq-window",
                                "amy_w", ""};
constexpr Seeded_Account kTwoFactor{"1a2b3c4d-0000-4000-8000-00000000a002", "bo@example.test", "Bo-pass-3Kx-lantern",
                                    "bo_two", "417263"};

// The chat login the service hands the account's installations.
std::string chat_password(const Seeded_Account& a) { return std::string("chat-pass-") + a.username + "-9Hv"; }

json seed(const Seeded_Account& a) {
  json account = velmora_test::seeded_account(a.uuid, a.email, a.password, a.username);
  if (*a.otp != 0) account["otp"] = a.otp;
  account["push_token"] = std::string("push-") + a.username;
  account["chat"] = {{"domain", "chat.test"}, {"username", std::string("c-") + a.username}, {"password", chat_password(a)}};
  return account;
}

// The push service over TLS (the service's test CA): every subscription gets a "sync data changed" notice every
// two seconds for five minutes, as the account service sends one to the account's other installations after a
// change; with `token_used` the first of them is a notice that the account's sign-in token was used.
json push_config(bool token_used) {
  namespace pb = com::velmora::myvelmora::proto::push;
  const auto packed = [](const google::protobuf::Message& body) {
    pb::PushNotification notice;
    notice.mutable_payload()->PackFrom(body);
    return json{{"payload", {{"hex", velmora_test::to_hex(notice.SerializeAsString())}}}, {"delay", 2}};
  };
  pb::SimpleNotification changed;
  changed.set_type(static_cast<pb::SimpleNotificationType>(1));
  json messages = json::array();
  if (token_used) {
    pb::AuthTokenUsed used;
    used.set_id_hash("hash-of-the-token");
    messages.push_back(packed(used));
  }
  for (int i = 0; i < 150; ++i) messages.push_back(packed(changed));
  return {{"calls", json::array({{{"messages", messages}, {"end", {{"silence", true}}}}})},
          {"cert", velmora_test::test_pki().leaf.cert},
          {"key", velmora_test::test_pki().leaf.key}};
}

// The bookmarks the page lists by their connect buttons' labels, sorted (the tab row's "Connect to a server" is
// none of them).
std::vector<std::string> bookmark_names(const json& s) {
  std::vector<std::string> names;
  for (const auto& c : entries(s, "controls")) {
    const std::string label = c["label"].is_string() ? c["label"].get<std::string>() : "";
    if (label.rfind("Connect to ", 0) == 0 && label != "Connect to a server") names.push_back(label.substr(11));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How long a change made in one installation may take to show in the other. It takes a few seconds, but a sync
// exchange lost on a loaded machine is given up only at its 30-second deadline and run again after it: two of
// them in a row outlast the usual minute.
constexpr std::chrono::seconds kArrival{90};

class VelmoraUiAccount : public VelmoraUi {
 protected:
  void before_velmora() override {
    if (!service) start_service();
    const fs::path profile = desktop->home() / ".config" / "Velmora" / "Default";
    fs::create_directories(profile);
    std::ofstream(profile / "sync_redirect.json")
        << json({{"API", {{"url", service->url("/")}, {"bucket", service->url("/")},
                           {"push_url", "127.0.0.1:" + std::to_string(push->port())}}},
                 {"Web", {{"url", service->url("/")}, {"middlelayer_url", service->url("/api/")}}},
                 {"BadgesInfo", {{"url", service->url("/badges")}}}})
               .dump();
    arguments = {"--account-ca-file=" + service->ca_file()};
  }
  void start_service() {
    velmora_test::Account_Service_Config config;
    config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
    config.accounts = json::array({seed(kPlain), seed(kTwoFactor)});
    config.max_seconds = 540;
    service = std::make_unique<velmora_test::Account_Service_Process>(config);
    desktop->spare(service->server().pid());
    push = std::make_unique<velmora_test::Tool_Server_Process>("push_service/push_service.py", push_config(token_used), 540);
    desktop->spare(push->pid());
  }

  // A failure prints the logs of both installations, read once the programs quit: a running program's log
  // file still lacks its last lines.
  void TearDown() override {
    const bool failed = HasFailure();
    quit(other);
    VelmoraUi::TearDown();
    if (!failed) return;
    print_log_tail();
    if (!other.desktop) return;
    std::cout << "--- the other installation's logs:" << std::endl;
    swap_with(other);
    print_log_tail();
    swap_with(other);
  }
  // Signs in to `a` from the account panel; false when the panel never says so.
  bool signed_in_as(const Seeded_Account& a, const std::string& shot) {
    if (account_panel(shot).is_null()) return false;
    sign_in(a.email, a.password);
    return !page_shows("signed in as " + std::string(a.email), [&](const json& s) {
      return lists(s, "statuses", "Signed in") && names_shown(s, a);
    }).is_null();
  }

  // A signed in to the plain account, then B started on a desktop of its own and signed in too: B is the one
  // driven now. The shots are "<prefix>_a_0_start" and "<prefix>_b_0_start".
  bool both_signed_in(const std::string& prefix) {
    if (!signed_in_as(kPlain, prefix + "_a_0_start")) return false;
    swap_with(other);
    start_velmora({});
    return !HasFatalFailure() && signed_in_as(kPlain, prefix + "_b_0_start");
  }

  // A and B started, each with the identity of its first start ("Default" of "VelmoraUser"), then signed in one
  // after the other while the service holds the first listing of each until both asked: each run finds the
  // account without identities, as when two installations sign in at the same moment. B is the one driven.
  bool both_signed_in_at_once(const std::string& prefix) {
    if (account_panel(prefix + "_a_0_start").is_null()) return false;
    swap_with(other);
    start_velmora({});
    if (HasFatalFailure() || account_panel(prefix + "_b_0_start").is_null()) return false;
    service->fault("/synchronization", {{"hold", "first-runs"}}, 2);
    const auto signed_in = [](const json& s) { return lists(s, "statuses", "Signed in") && names_shown(s, kPlain); };
    swap_with(other);
    sign_in(kPlain.email, kPlain.password);
    if (page_shows("A signed in", signed_in).is_null()) return false;
    swap_with(other);
    sign_in(kPlain.email, kPlain.password);
    if (page_shows("B signed in", signed_in).is_null()) return false;
    if (service->wait_events("held", 2, {}, 60s).size() != 2) return false;
    service->control({{"op", "release"}, {"name", "first-runs"}});
    return true;
  }
  // The unique-id tag the settings show beside the default identity, once they list the two first-start
  // identities told apart (each "Default" with a tag of its own) and one of them as the default; "" till then.
  static std::string default_of_two(const json& s) {
    const auto& listed = entries(s, "identities");
    if (listed.size() != 2 || listed[0]["id"] == listed[1]["id"]) return "";
    std::string tag;
    for (const auto& i : listed) {
      if (i["name"] != "Default" || i["nickname"] != "VelmoraUser" || i["id"].get<std::string>().empty()) return "";
      if (i["isDefault"] == true) tag = tag.empty() ? i["id"].get<std::string>() : "two defaults";
    }
    return tag == "two defaults" ? "" : tag;
  }

  // Both signed in, A's bookmark Team (in Friends) listed in B, then the service away and B started again: true
  // once B says it is offline with its stored data and lists Team; B is the one driven.
  bool started_offline_with_a_bookmark(const std::string& prefix) {
    const auto only_team = [](const json& s) { return bookmark_names(s) == std::vector<std::string>{"Team"}; };
    if (!both_signed_in(prefix)) return false;
    swap_with(other);
    if (bookmarks_shown("A's bookmarks page", [](const json& s) { return !control(s, "bookmarks-new-folder").is_null(); })
            .is_null() ||
        !add_bookmark_folder("Friends") || !add_bookmark("Friends", "127.0.0.1:9987", "Team", "amy_b", "Quiet Corner"))
      return false;
    swap_with(other);
    if (bookmarks_shown("A's bookmark in B", only_team).is_null()) return false;
    service->go_away();
    restart_velmora();
    if (HasFatalFailure() || account_panel(prefix + "_b_1_restarted").is_null()) return false;
    return !page_shows("B offline with its items", [](const json& s) {
      return lists(s, "statuses", "Offline with stored data") && names_shown(s, kPlain);
    }).is_null() && !bookmarks_shown("B's kept bookmark offline", only_team).is_null();
  }

  // For an item that did not arrive: what the account service holds of the account (each class's items and
  // their versions) and its last sync answers (301 listed items, 300 in step, 303 an upload refused; "session"
  // tells the installations apart): whether the change reached the service, and what the runs were told.
  // A short form comes first ("s2 L301:1" is session 2's listing answered 301 with one item, U an upload; then
  // each class's item count), so that a cut message still tells the sequence.
  std::string service_sync_state() const {
    std::ostringstream out;
    const json state = service->account_state(kPlain.uuid);
    const json classes = state.value("classes", json::object());
    const auto answers = service->events("sync");
    const size_t first = answers.size() > 60 ? answers.size() - 60 : 0;
    out << "sync answers:";
    for (size_t i = answers.size() > 24 ? answers.size() - 24 : 0; i < answers.size(); ++i) {
      const json& a = answers[i];
      out << " s" << a.value("session", 0) << (a.value("method", "") == "requestServerItems" ? " L" : " U")
          << a.value("status", 0) << ":" << a.value("items", json::array()).size();
      if (a.contains("deleted") && !a["deleted"].empty()) out << "-" << a["deleted"].size();
    }
    out << "; classes:";
    for (const auto& [name, entry] : classes.items()) out << " " << name << "=" << entry.value("items", json::object()).size();
    out << "; the service holds " << classes.dump() << " at " << state.value("global_version", "")
        << "; its last sync answers:";
    for (size_t i = first; i < answers.size(); ++i) out << " " << answers[i].dump();
    return out.str();
  }
  // The hotkey profiles the account holds, opened with the account's key, for a failure's message: each one's id,
  // whether it says it is the default, its name, its hotkey count, and the sessions whose uploads stored it (the
  // service numbers the installations' sessions in the order it first met them).
  std::string account_hotkey_profiles() const {
    namespace enc = ::com::velmora::sync::encryption;
    enc::Encryption key;
    if (key.unlock(velmora_test::from_hex(service->account_state(kPlain.uuid)["key_hex"]),
                   enc::derive_login_key(kPlain.password, kPlain.email),
                   enc::derive_encryption_key(kPlain.password, kPlain.email), kPlain.uuid) != 0)
      return "(the account's key does not open)";
    const auto uploads = service->events("sync");
    std::ostringstream out;
    const json items = service->control({{"op", "items"}, {"uuid", kPlain.uuid}, {"class", 3}})["items"];
    for (const auto& [id, item] : items.items()) {
      const auto opened = ::com::velmora::sync::Item::parse(key.decrypt_with_hash(velmora_test::from_hex(item["blob_hex"])));
      ::com::velmora::sync::proto::HotkeyProfile_data body;
      out << id.substr(0, 8);
      if (!opened || opened->get_hotkey_profile(body) != ::com::velmora::sync::Item_Error::no_error) {
        out << " (unreadable); ";
        continue;
      }
      out << (body.is_default() ? " default" : " plain") << " \"" << body.name() << "\" " << body.hotkeys_size()
          << " hotkeys, stored by session";
      for (const json& u : uploads)
        if (u.value("method", "") == "synchronizeItems" && u.contains("items") &&
            std::find(u["items"].begin(), u["items"].end(), id) != u["items"].end())
          out << " " << u.value("session", 0);
      out << "; ";
    }
    return out.str();
  }
  // What the settings list once they read the identities afresh (the tab left and opened again): the same stale
  // list as before says the program's items lack the change, a new one that only its event never came.
  std::string identities_read_afresh() {
    click(control(page(), "Bookmarks")["box"]);
    if (!title_becomes("Bookmarks - Velmora")) return "(the bookmarks tab never opened)";
    click(control(page(), "Settings")["box"]);
    const json again = page_shows("the settings again", [](const json& s) { return s["title"] == "Settings - Velmora"; });
    return "read afresh, the settings list " + (again.is_null() ? std::string("(nothing)") : again["identities"].dump());
  }
  // The settings with the account panel, reached from the start page with the keyboard.
  json account_panel(const std::string& shot) {
    if (!start_page_shown(shot)) return nullptr;
    keys({"shift+Tab", "Return"});
    if (!title_becomes("Settings - Velmora")) return nullptr;
    const auto settled = [](const json& s) {
      return lists(s, "statuses", "Signed out") || lists(s, "statuses", "Signed in") ||
             lists(s, "statuses", "Offline with stored data");
    };
    const json panel = page_shows("the account panel", [&](const json& s) {
      return settled(s) || lists(s, "statuses", "Signing in\u2026");
    });
    if (panel.is_null() || settled(panel)) return panel;
    // A kept account signs in again as the program starts. The sanitizer tree's programs run with the slow
    // unwinder at every allocation (the desktop libraries' leak suppressions need whole stacks): that sign-in
    // takes some 13 s on an idle machine there (1.4 s in the optimised tree), and outlasted the minute once on
    // a loaded one.
    return page_shows("the account panel once its sign-in at the start ended", settled, kArrival);
  }
  // Fills the sign-in form and sends it with Return from the password field.
  void sign_in(const std::string& email, const std::string& password) {
    type_into("account-email", email);
    type_into_secret("account-password", password);
    keys({"Return"});
  }
  // A password field shows no value in the page's picture, only its length: typed until the emptied field
  // holds that many characters (a key lost on a loaded machine made a wrong password).
  void type_into_secret(const std::string& id, const std::string& text) {
    ASSERT_FALSE(into_view(id).is_null()) << "no field " << id << ": " << shown(page());
    type_into(id, text);
  }
  static bool alerts_or_statuses_with(const json& s, const std::string& text) {
    for (const char* kind : {"alerts", "statuses"})
      for (const auto& line : entries(s, kind))
        if (line.get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }
  static bool alerts_with(const json& s, const std::string& text) {
    for (const auto& a : entries(s, "alerts"))
      if (a.get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }
  static bool names_shown(const json& s, const Seeded_Account& a) {
    return entries(s, "accountNames") == json::array({a.username, a.email});
  }

  // Opens an account form with its button and sends `password` from its field; false when it never opened.
  bool send_in_form(const std::string& open, const std::string& field, const std::string& password) {
    if (click_until(open, "the form of " + open, [&](const json& s) { return !control(s, field).is_null(); }).is_null())
      return false;
    type_into_secret(field, password);
    keys({"Return"});
    return true;
  }
  // Changes the plain account's user name with the panel's form; false when the panel never shows the new name.
  bool user_name_changed(const std::string& name, const std::string& password) {
    if (click_until("account-open-username", "the user name form", [](const json& s) {
          return !control(s, "account-username-new").is_null();
        }).is_null())
      return false;
    type_into("account-username-new", name);
    type_into_secret("account-username-password", password);
    keys({"Return"});
    return !page_shows("the new user name", [&](const json& s) {
      return lists(s, "statuses", "Your user name is now " + name + ".") &&
             entries(s, "accountNames") == json::array({name, kPlain.email});
    }).is_null();
  }
  // The sqlite3 CLI's dumps of the databases the program keeps: "settings.db" and the file cache's
  // "file_cache.data" (name, dump).
  std::vector<std::pair<std::string, std::string>> stored_dumps() {
    std::vector<std::pair<std::string, std::string>> dumps;
    const fs::path file_cache = desktop->home() / ".cache" / "Velmora" / "Default" / "file_cache.data";
    for (const fs::path& file : {settings_database(), file_cache}) {
      // The program is running: a dump that met the database locked would print no tables and still end well.
      const auto dump = velmora_test::run_process({"sqlite3", "-cmd", ".timeout 10000", file.string(), ".dump"}, "", 30s);
      EXPECT_EQ(dump.exit_code, 0) << file << ": " << dump.err;
      EXPECT_NE(dump.out.find("CREATE TABLE"), std::string::npos) << file << " holds no tables";
      dumps.emplace_back(file.filename().string(), dump.out);
    }
    return dumps;
  }
  // A dump shows text columns as they are and blobs as lower-case hex: a secret in the clear is either.
  static bool holds(const std::string& dump, const std::string& secret) {
    return dump.find(secret) != std::string::npos || dump.find(velmora_test::to_hex(secret)) != std::string::npos;
  }
  // Neither database holds `secret`.
  void expect_not_at_rest(const std::string& secret, const std::string& what) {
    for (const auto& [name, dump] : stored_dumps()) EXPECT_FALSE(holds(dump, secret)) << what << " is in " << name;
  }
  // The tokens the service holds for the seeded accounts now (sessions, sign-in and renewal tokens), kept for
  // the sweep: a session ended by a sign-out is gone from the service but might still be on disk.
  void remember_service_tokens() {
    for (const auto* a : {&kPlain, &kTwoFactor}) {
      const json state = service->account_state(a->uuid);
      for (const char* kind : {"sessions", "issued_auth_tokens", "issued_renewal_tokens", "otp_renewal_tokens"})
        for (const auto& token : state.value(kind, json::array()))
          service_tokens.emplace(token.get<std::string>(), std::string(kind) + " of " + a->email);
    }
  }
  // The panel's avatar form opened (with `none_yet`, while it shows no avatar), and "~/face.png" picked in the
  // file chooser its button opens; false when the form or the chooser failed.
  bool avatar_chosen(const std::string& shot, bool none_yet = true) {
    const auto form_open = [none_yet](const json& s) {
      return (!none_yet || lists(s, "notes", "No avatar")) && !control(s, "account-avatar-choose").is_null();
    };
    if (click_until("account-open-avatar", "the avatar form", form_open).is_null()) return false;
    // The program signs in again by itself now and then, redrawing the panel under the click.
    return choose_file("~/face.png", shot, [&] {
      if (control(page(), "account-avatar-choose").is_null()) click_until("account-open-avatar", "the avatar form", form_open);
      const json choose = control(page(), "account-avatar-choose");
      // Its state as clicked: a button still disabled by an unanswered dialog call opens no chooser.
      std::cout << "Choose as clicked: " << (choose.is_null() ? std::string("not shown") : choose.dump()) << std::endl;
      if (!choose.is_null()) click(choose["box"]);
    });
  }
  // What the program stored and logged, searched for the accounts' secrets.
  void expect_no_secret_at_rest() {
    std::string logs;
    for (const auto& entry : fs::recursive_directory_iterator(velmora_e2e::client_logs(desktop->home())))
      if (entry.is_regular_file()) logs += velmora_test::read_file(entry.path());
    EXPECT_NE(logs.find("sync_event, account status change: 2"), std::string::npos) << "not the run's log";
    namespace enc = ::com::velmora::sync::encryption;
    remember_service_tokens();
    std::map<std::string, std::string> secrets = service_tokens;  // secret -> what it is
    for (const auto* a : {&kPlain, &kTwoFactor}) {
      const std::string of = std::string(" of ") + a->email;
      secrets.emplace(a->password, "the password" + of);
      secrets.emplace(enc::derive_login_key(a->password, a->email), "the login key" + of);
      secrets.emplace(std::string("push-") + a->username, "the push token" + of);
      // Only a run that opens the chat fetches the chat login; the row guards those.
      secrets.emplace(chat_password(*a), "the chat password" + of);
    }
    const auto dumps = stored_dumps();
    for (const auto& [secret, what] : secrets) {
      ASSERT_GE(secret.size(), 8u) << what << ": too short to be told from other text";
      for (const auto& [name, dump] : dumps) EXPECT_FALSE(holds(dump, secret)) << what << " is in " << name;
      EXPECT_EQ(logs.find(secret), std::string::npos) << what << " is in the logs";
    }
  }

  std::unique_ptr<velmora_test::Account_Service_Process> service;
  std::unique_ptr<velmora_test::Tool_Server_Process> push;
  bool token_used = false;  // the push service tells of a used sign-in token first
  velmora_test::Velmora_Installation other;  // the installation not driven now (a program on a desktop of its own)
  std::map<std::string, std::string> service_tokens;  // token -> what it is, see remember_service_tokens()
};

TEST_F(VelmoraUiAccount, ASignInWithTheWindowOutlivesARestartAndTheTwoFactorCodeIsAskedFor) {
  ASSERT_FALSE(account_panel("ui_account_0_start").is_null()) << shown(page());
  EXPECT_TRUE(lists(page(), "statuses", "Signed out")) << shown(page());

  // A wrong password: the service's refusal as its text, still signed out.
  sign_in(kPlain.email, "not-the-password");
  ASSERT_FALSE(page_shows("the refusal", [](const json& s) {
    return alerts_with(s, "Wrong e-mail address or password.") && lists(s, "statuses", "Signed out");
  }).is_null());
  EXPECT_TRUE(screen("ui_account_1_refused", [](const auto& s) { return s.count(kDanger) > 0; }));

  // The right one: signed in, the account's names shown.
  sign_in(kPlain.email, kPlain.password);
  ASSERT_FALSE(page_shows("signed in", [](const json& s) {
    return lists(s, "statuses", "Signed in") && names_shown(s, kPlain);
  }).is_null());
  EXPECT_TRUE(screen("ui_account_2_signed_in", settings_painted));
  EXPECT_EQ(service->events("json_login").size(), 2u);

  // The program started again signs in with its kept session: nobody types, the service sees no login.
  restart_velmora();
  ASSERT_FALSE(account_panel("ui_account_3_restarted").is_null()) << shown(page());
  ASSERT_FALSE(page_shows("still signed in", [](const json& s) {
    return lists(s, "statuses", "Signed in") && names_shown(s, kPlain);
  }).is_null());
  EXPECT_EQ(service->events("json_login").size(), 2u);
  remember_service_tokens();

  // Signed out; the account with two-factor asks for its code, and takes it.
  json state = click_until("account-sign-out", "signed out", [](const json& s) {
    return lists(s, "statuses", "Signed out") && !control(s, "account-email").is_null();
  });
  ASSERT_FALSE(state.is_null()) << shown(page());
  sign_in(kTwoFactor.email, kTwoFactor.password);
  ASSERT_FALSE(page_shows("the code field", [](const json& s) {
    return !control(s, "account-code").is_null() &&
           alerts_with(s, "This account uses two-factor authentication: enter the one-time code.");
  }).is_null());
  EXPECT_TRUE(screen("ui_account_4_code_asked", settings_painted));
  type_into_secret("account-password", kTwoFactor.password);
  type_into_secret("account-code", kTwoFactor.otp);
  keys({"Return"});
  ASSERT_FALSE(page_shows("signed in with the code", [](const json& s) {
    return lists(s, "statuses", "Signed in") && names_shown(s, kTwoFactor);
  }).is_null());
  const auto logins = service->events("json_login");
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.back()["otp_given"], true) << logins.back().dump();
  EXPECT_TRUE(screen("ui_account_5_two_factor", settings_painted));
  remember_service_tokens();

  // Signed out, the account's identities are gone, but this installation's own (moved into the account at the
  // sign-in) stays here: the settings list it to connect with.
  ASSERT_FALSE(click_until("account-sign-out", "signed out again", [](const json& s) {
    return lists(s, "statuses", "Signed out");
  }).is_null());
  const json left = page_shows("an identity to connect with", [](const json& s) {
    const auto& listed = entries(s, "identities");
    return listed.size() == 1 && listed[0]["name"] == "Default";
  });
  ASSERT_FALSE(left.is_null()) << shown(page());
  EXPECT_TRUE(screen("ui_account_6_signed_out", settings_painted));
  expect_no_secret_at_rest();
}

// An account made with the panel's form: the service gets it (with the login key, not the password), the
// activation mail can be asked for again, the same address is refused a second account, and the new account
// signs in under its names.
TEST_F(VelmoraUiAccount, AnAccountMadeInTheWindowSignsInAndItsAddressIsNotTakenTwice) {
  const std::string email = "cleo@example.test", username = "cleo_new", password = "Cleo-pass-5Tz-meadow";
  ASSERT_FALSE(account_panel("ui_create_0_start").is_null()) << shown(page());
  // The form stays open after an account was made.
  const auto create = [&](const std::string& name) {
    if (control(page(), "account-create-email").is_null()) {
      ASSERT_FALSE(click_until("account-to-create", "the account form", [](const json& s) {
        return !control(s, "account-create-email").is_null();
      }).is_null());
    }
    type_into("account-create-email", email);
    type_into("account-create-username", name);
    type_into_secret("account-create-password", password);
    keys({"Return"});
  };
  create(username);
  const std::string created = "Account created. The activation mail went to " + email + "; open it before signing in.";
  ASSERT_FALSE(page_shows("the account created", [&](const json& s) { return lists(s, "statuses", created); }).is_null());
  EXPECT_TRUE(screen("ui_create_1_created", settings_painted));
  const auto additions = [&] {
    std::vector<json> found;
    for (const auto& e : service->events("user"))
      if (e["method"] == "addUser") found.push_back(e);
    return found;
  };
  const auto added = additions();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["success"], true) << added[0].dump();

  ASSERT_FALSE(click_until("account-resend", "the mail sent again", [&](const json& s) {
    return lists(s, "statuses", "The activation mail was sent again to " + email + ".");
  }).is_null());
  EXPECT_EQ(service->wait_events("management", 1, {}, 10s).size(), 1u);

  // The same address again (another user name): refused with its text, no second account.
  create("cleo_again");
  ASSERT_FALSE(page_shows("the address refused", [](const json& s) {
    return alerts_with(s, "This e-mail address already has an account.");
  }).is_null());
  const auto again = additions();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]["success"], false) << again[1].dump();

  ASSERT_FALSE(click_until("account-to-sign-in", "the sign-in form", [](const json& s) {
    return !control(s, "account-email").is_null();
  }).is_null());
  sign_in(email, password);
  ASSERT_FALSE(page_shows("signed in to the new account", [&](const json& s) {
    return lists(s, "statuses", "Signed in") && entries(s, "accountNames") == json::array({username, email});
  }).is_null());
  EXPECT_TRUE(screen("ui_create_2_signed_in", settings_painted));
  expect_not_at_rest(password, "the password");
}

// Two installations sign in at once, each with the identity of its first start: both windows list the two
// "Default" identities told apart by their ids, and mark the same one as the default. An identity made in one
// window reaches the other and a rename there comes back. B then makes that one its default, deletes the two
// first-start identities and signs out: it is left one made to connect with, which the person renames; signed in
// again, it stays (with its key, beside the account's), and the window says so.
TEST_F(VelmoraUiAccount, TwoInstallationsAgreeOnTheDefaultAndAnIdentityMadeInOneReachesTheOtherAndAUsedOneStays) {
  ASSERT_TRUE(both_signed_in_at_once("ui_two")) << shown(page()) << "; " << service_sync_state();
  std::string defaults[2];
  for (std::string& shown_default : defaults) {
    const json state = page_shows("the two first-start identities told apart, one the default",
                                  [](const json& s) { return !default_of_two(s).empty(); }, kArrival);
    ASSERT_FALSE(state.is_null()) << service_sync_state() << "; " << identities_read_afresh();
    shown_default = default_of_two(state);
    EXPECT_TRUE(screen(&shown_default == &defaults[0] ? "ui_two_b_0_one_default" : "ui_two_a_0_one_default",
                       settings_painted));
    swap_with(other);
  }
  EXPECT_EQ(defaults[0], defaults[1]) << "each installation marks another identity as the default";

  swap_with(other);  // A makes an identity
  ASSERT_FALSE(create_identity("Travel", "amy_t").is_null());
  swap_with(other);  // B lists it without a restart, and says its items are synchronised
  json state = page_shows("A's new identity", [](const json& s) {
    return identity(s, "Travel")["nickname"] == "amy_t" && lists(s, "statuses", "Your items are synchronised.");
  });
  ASSERT_FALSE(state.is_null()) << service_sync_state();
  EXPECT_TRUE(screen("ui_two_b_1_identity_arrived", settings_painted));

  // B renames it; A lists the new name.
  click(control(state, "Rename Travel")["box"]);
  ASSERT_FALSE(page_shows("the rename form", [](const json& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "identity-form-name" &&
           control(s, "identity-form-name")["value"] == "Travel";
  }).is_null());
  // Typed until the field shows it: on a loaded machine the keys were once lost before the window had them.
  type_into("identity-form-name", "Trips");
  keys({"Return"});
  ASSERT_FALSE(page_shows("the rename in B", [](const json& s) { return !identity(s, "Trips").is_null(); }).is_null());
  swap_with(other);
  ASSERT_FALSE(page_shows("B's rename in A", [](const json& s) {
    return identity(s, "Trips")["nickname"] == "amy_t" && identity(s, "Travel").is_null();
  }).is_null()) << service_sync_state() << "; " << identities_read_afresh();
  EXPECT_TRUE(screen("ui_two_a_1_rename_arrived", settings_painted));
  expect_no_secret_at_rest();
  swap_with(other);
  expect_no_secret_at_rest();

  // B: Trips the default, the two first-start identities deleted, signed out: one made to connect with.
  ASSERT_FALSE(click_until("Make Trips the default", "Trips the default", [](const json& s) {
    return identity(s, "Trips")["isDefault"] == true;
  }).is_null());
  // Each first-start identity deleted at the first yes, while the runs that sent Trips' new default may still be
  // writing the items: the deletion waits for a run, it is not refused.
  const auto defaults_left = [](const json& s) {
    const auto& listed = entries(s, "identities");
    return std::count_if(listed.begin(), listed.end(), [](const json& i) { return i["name"] == "Default"; });
  };
  for (const char* which : {"the first", "the second"}) {
    const auto before = defaults_left(page());
    ASSERT_FALSE(click_until("Delete Default", "the question", [](const json& s) {
      return !control(s, "identity-delete-confirm").is_null();
    }).is_null()) << which;
    const json after = click_until("identity-delete-confirm", std::string(which) + " deleted, or the deletion refused",
                                   [&](const json& s) { return defaults_left(s) < before || !entries(s, "alerts").empty(); });
    ASSERT_FALSE(after.is_null()) << which;
    EXPECT_TRUE(entries(after, "alerts").empty()) << which << ": " << entries(after, "alerts").dump();
    ASSERT_LT(defaults_left(after), before) << which << ": " << shown(after);
  }
  ASSERT_EQ(defaults_left(page()), 0) << shown(page());
  // What changed reaches the account before the sign-out, which takes the account's items away.
  ASSERT_TRUE(eventually([&] {
    const json classes = service->account_state(kPlain.uuid).value("classes", json::object());
    return classes.contains("1") && classes["1"]["items"].size() == 1;
  }, kArrival)) << service_sync_state();
  ASSERT_FALSE(click_until("account-sign-out", "signed out with one to connect with", [](const json& s) {
    const auto& listed = entries(s, "identities");
    return lists(s, "statuses", "Signed out") && listed.size() == 1 && listed[0]["name"] == "Default";
  }).is_null());
  ASSERT_FALSE(click_until("Rename Default", "the rename form", [](const json& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "identity-form-name";
  }).is_null());
  type_into("identity-form-name", "Solo");
  keys({"Return"});
  ASSERT_FALSE(page_shows("the rename", [](const json& s) { return !identity(s, "Solo").is_null(); }).is_null());
  sign_in(kPlain.email, kPlain.password);
  const std::string kept = "The identity \"Solo\" you used while signed out was kept: it is one of your account's "
                           "identities now.";
  ASSERT_FALSE(page_shows("Solo kept, and the window saying so", [&](const json& s) {
    return lists(s, "statuses", "Signed in") && identity(s, "Solo")["isDefault"] == false &&
           identity(s, "Trips")["isDefault"] == true && alerts_or_statuses_with(s, kept);
  }, kArrival).is_null()) << service_sync_state();
  EXPECT_TRUE(screen("ui_two_b_2_used_identity_kept", settings_painted));
}

TEST_F(VelmoraUiAccount, ABookmarkMadeInOneInstallationsWindowReachesTheOthersAndADeleteThereComesBackAlsoPastAKill) {
  ASSERT_TRUE(both_signed_in("ui_two_bm")) << shown(page());
  ASSERT_FALSE(bookmarks_shown("B's bookmarks page", [](const json& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());

  swap_with(other);  // A makes a folder and a bookmark in it
  ASSERT_FALSE(bookmarks_shown("A's bookmarks page", [](const json& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  ASSERT_TRUE(add_bookmark_folder("Friends"));
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:9987", "Team", "amy_b", "Quiet Corner"));

  swap_with(other);  // B's open page lists both without a restart, the bookmark in its folder
  ASSERT_FALSE(page_shows("A's bookmark in B", [](const json& s) {
    return !control(s, "Connect to Team").is_null() && !control(s, "Add a bookmark to Friends").is_null();
  }).is_null()) << service_sync_state();
  EXPECT_TRUE(screen("ui_two_bm_b_1_arrived", settings_painted));
  ASSERT_TRUE(delete_bookmark("Team"));

  swap_with(other);  // B's delete reaches A; the folder stays
  ASSERT_FALSE(page_shows("B's delete in A", [](const json& s) {
    return control(s, "Connect to Team").is_null() && !control(s, "Add a bookmark to Friends").is_null();
  }).is_null()) << service_sync_state();
  EXPECT_TRUE(screen("ui_two_bm_a_1_deleted", settings_painted));

  // A killed while the push service's notices keep its runs going, and started again: its items intact and in
  // step, its settings database whole.
  kill_and_start_velmora();
  ASSERT_FALSE(account_panel("ui_two_bm_a_2_killed").is_null()) << shown(page());
  ASSERT_FALSE(page_shows("A still signed in", [](const json& s) { return lists(s, "statuses", "Signed in"); }).is_null());
  ASSERT_FALSE(bookmarks_shown("A's items after the kill", [](const json& s) {
    return control(s, "Connect to Team").is_null() && !control(s, "Add a bookmark to Friends").is_null();
  }).is_null()) << service_sync_state();
  expect_settings_database_whole();
}

// The bookmarks the account service holds for the account.
size_t bookmarks_at(const velmora_test::Account_Service_Process& service) {
  const json classes = service.account_state(kPlain.uuid)["classes"];
  return classes.contains("0") ? classes["0"]["items"].size() : 0;
}

// Two bookmarks changed in both installations while the account service is away: Guild renamed in A and its
// nickname changed in B, Team renamed in both. While away A's panel says its changes wait. Once the service is
// back both of Guild's changes stand in both windows, unasked; Team's renames are asked in the window whose run met
// the other's, with both names (the bookmark keeps that window's name until answered); that window keeps its own,
// which stands in both windows and the account, and the other window says its rename was replaced, and by what.
TEST_F(VelmoraUiAccount, OneBookmarkChangedInBothInstallationsWhileTheServiceIsAwayKeepsBothChangesOrAsks) {
  ASSERT_TRUE(both_signed_in("ui_two_cl")) << shown(page());
  ASSERT_FALSE(bookmarks_shown("B's bookmarks page", [](const json& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  swap_with(other);
  ASSERT_FALSE(bookmarks_shown("A's bookmarks page", [](const json& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  ASSERT_TRUE(add_bookmark_folder("Friends"));
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:9987", "Team", "amy_b", "Quiet Corner"));
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:9988", "Guild", "amy_g", "Lobby"));
  swap_with(other);
  ASSERT_FALSE(page_shows("A's bookmarks in B", [](const json& s) {
    return bookmark_names(s) == std::vector<std::string>{"Guild", "Team"};
  }).is_null());

  service->go_away();
  swap_with(other);
  ASSERT_TRUE(rename_bookmark("Team", "Team A"));
  ASSERT_TRUE(rename_bookmark("Guild", "Guild A"));
  // The panel says the changes wait, not the last run's "synchronised".
  click(control(page(), "Settings")["box"]);
  ASSERT_FALSE(page_shows("A's panel while away", [](const json& s) {
    return lists(s, "statuses", "2 change(s) made here wait to be sent to your account.");
  }).is_null()) << shown(page());
  EXPECT_TRUE(screen("ui_two_cl_a_1_waiting", settings_painted));
  ASSERT_FALSE(bookmarks_shown("A's bookmarks again", [](const json& s) { return !control(s, "Edit Team A").is_null(); })
                   .is_null());
  swap_with(other);
  ASSERT_TRUE(rename_bookmark("Team", "Team B"));
  ASSERT_TRUE(change_bookmark("Guild", "bookmark-nickname", "amy_n"));

  service->come_back();
  // One window's run met the other's rename of Team: that window asks, with both names (each window is looked
  // at in turn; the one asking is driven then).
  json asking;
  ASSERT_TRUE(eventually([&] {
    for (int side = 0; side < 2; ++side) {
      const json s = page();
      for (const auto& q : entries(s, "questions"))
        if (q.get<std::string>().find("was changed here and on another installation") != std::string::npos) asking = s;
      if (!asking.is_null()) return true;
      swap_with(other);
    }
    return false;
  }, 180s)) << service_sync_state();
  const bool b_asks = !control(asking, "This computer: Team B").is_null();
  const std::string mine = b_asks ? "Team B" : "Team A", theirs = b_asks ? "Team A" : "Team B";
  ASSERT_FALSE(control(asking, "This computer: " + mine).is_null()) << shown(asking);
  ASSERT_FALSE(control(asking, "Other installation: " + theirs).is_null()) << shown(asking);
  EXPECT_EQ(bookmark_names(asking), (std::vector<std::string>{"Guild A", mine})) << "kept whole until answered";
  EXPECT_TRUE(screen(std::string("ui_two_cl_") + (b_asks ? "b" : "a") + "_2_asked", settings_painted));
  ASSERT_FALSE(click_until("Keep the chosen values", "the question answered", [](const json& s) {
    return entries(s, "questions").empty();
  }).is_null());

  const std::vector<std::string> settled{"Guild A", mine};
  ASSERT_FALSE(page_shows("the answer where it was asked", [&](const json& s) { return bookmark_names(s) == settled; })
                   .is_null());
  swap_with(other);
  const std::string replaced = "Name: yours was \u201c" + theirs + "\u201d, now \u201c" + mine + "\u201d";
  ASSERT_FALSE(page_shows("the answer in the other window, which says what replaced its rename", [&](const json& s) {
    return bookmark_names(s) == settled && alerts_or_statuses_with(s, replaced);
  }).is_null()) << service_sync_state();
  EXPECT_TRUE(screen(std::string("ui_two_cl_") + (b_asks ? "a" : "b") + "_3_replaced_said", settings_painted));
  EXPECT_EQ(bookmarks_at(*service), 2u);
  // Guild holds both changes: A's name and B's nickname.
  ASSERT_FALSE(click_until("Edit Guild A", "Guild's edit form", [](const json& s) {
    return control(s, "bookmark-nickname")["value"] == "amy_n";
  }).is_null()) << shown(page());
}

// A bookmark deleted in A and renamed in B while the account service is away: once it is back, the window whose
// run met the other's change asks (deleted here and changed there, or changed here and deleted there), naming the
// rename; until answered the bookmark is neither dropped nor sent. Each way out of the question holds in both
// windows and the account: "Delete it" deletes it everywhere, keeping it keeps B's rename everywhere.
enum class Deletion_Answer { delete_it, keep_it };
class VelmoraUiAccountDeletion : public VelmoraUiAccount, public ::testing::WithParamInterface<Deletion_Answer> {};

TEST_P(VelmoraUiAccountDeletion, ABookmarkDeletedInOneInstallationAndRenamedInTheOtherIsAskedAndEachAnswerHoldsInBoth) {
  const bool keep = GetParam() == Deletion_Answer::keep_it;
  const std::string prefix = keep ? "ui_two_del_keep" : "ui_two_del_drop";
  ASSERT_TRUE(both_signed_in(prefix)) << shown(page());
  const auto bookmarks_page = [](const json& s) { return !control(s, "bookmarks-new-folder").is_null(); };
  ASSERT_FALSE(bookmarks_shown("B's bookmarks page", bookmarks_page).is_null());
  swap_with(other);
  ASSERT_FALSE(bookmarks_shown("A's bookmarks page", bookmarks_page).is_null());
  ASSERT_TRUE(add_bookmark_folder("Friends"));
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:9987", "Team", "amy_b", "Quiet Corner"));
  swap_with(other);
  ASSERT_FALSE(page_shows("A's bookmark in B", [](const json& s) {
    return bookmark_names(s) == std::vector<std::string>{"Team"};
  }).is_null());

  service->go_away();
  swap_with(other);
  ASSERT_TRUE(delete_bookmark("Team"));
  swap_with(other);
  ASSERT_TRUE(rename_bookmark("Team", "Team B"));

  service->come_back();
  const auto question = [](const json& s) -> std::string {
    for (const auto& q : entries(s, "questions")) {
      const std::string text = q.get<std::string>();
      if (text.find("deleted on another installation") != std::string::npos ||
          text.find("was deleted here and changed") != std::string::npos)
        return text;
    }
    return "";
  };
  json asking;
  ASSERT_TRUE(eventually([&] {
    for (int side = 0; side < 2; ++side) {
      const json s = page();
      if (!question(s).empty()) asking = s;
      if (!asking.is_null()) return true;
      swap_with(other);
    }
    return false;
  }, 180s)) << service_sync_state();
  // B renamed it: B asks "changed here, deleted there" (keep mine); A asks "deleted here, changed there" (keep
  // the changed one), and shows the rename it would keep.
  const bool b_asks = question(asking).find("was changed here") != std::string::npos;
  if (b_asks) {
    EXPECT_EQ(question(asking), "Bookmark \u201cTeam B\u201d was changed here and deleted on another installation:");
  } else {
    // Named as it was here or as B renamed it: either tells the person which bookmark.
    const std::string text = question(asking);
    EXPECT_TRUE(text == "Bookmark \u201cTeam\u201d was deleted here and changed on another installation since:" ||
                text == "Bookmark \u201cTeam B\u201d was deleted here and changed on another installation since:")
        << text;
  }
  EXPECT_TRUE(screen(prefix + (b_asks ? "_b" : "_a") + "_1_asked", settings_painted));
  EXPECT_EQ(bookmark_names(asking), b_asks ? std::vector<std::string>{"Team B"} : std::vector<std::string>{})
      << "neither dropped nor brought back until answered";
  const std::string button = keep ? (b_asks ? "Keep mine" : "Keep the changed one") : "Delete it";
  ASSERT_FALSE(click_until(button, "the question answered", [](const json& s) {
    return entries(s, "questions").empty();
  }).is_null());

  const std::vector<std::string> settled = keep ? std::vector<std::string>{"Team B"} : std::vector<std::string>{};
  ASSERT_FALSE(page_shows("the answer where it was asked", [&](const json& s) { return bookmark_names(s) == settled; })
                   .is_null());
  swap_with(other);
  ASSERT_FALSE(page_shows("the answer in the other window", [&](const json& s) {
    return bookmark_names(s) == settled && entries(s, "questions").empty();
  }, 180s).is_null()) << service_sync_state();
  EXPECT_TRUE(screen(prefix + (b_asks ? "_a" : "_b") + "_2_settled", settings_painted));
  EXPECT_TRUE(eventually([&] { return bookmarks_at(*service) == settled.size(); }, 60s)) << service_sync_state();
}

INSTANTIATE_TEST_SUITE_P(Answers, VelmoraUiAccountDeletion,
                         ::testing::Values(Deletion_Answer::delete_it, Deletion_Answer::keep_it),
                         [](const auto& info) { return info.param == Deletion_Answer::keep_it ? "kept" : "deleted"; });

// B started while the account service is away lists its kept items offline; a bookmark A made meanwhile reaches
// B's open window once the service is back, and the bookmark B made and the one it renamed offline reach A's,
// each once.
TEST_F(VelmoraUiAccount, AnInstallationStartedWhileTheServiceIsAwaySyncsItsOfflineChangeOnceItIsBack) {
  ASSERT_TRUE(started_offline_with_a_bookmark("ui_two_off")) << shown(page());
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:9988", "Made offline", "amy_o", "Lobby"));
  ASSERT_TRUE(rename_bookmark("Team", "Renamed offline"));
  EXPECT_TRUE(screen("ui_two_off_b_2_offline", settings_painted));
  swap_with(other);
  ASSERT_TRUE(add_bookmark("Friends", "127.0.0.1:9989", "Made in A", "amy_a", "Lobby"));

  service->come_back();
  // B tries its sign-in again after 20 s, then after 80 s more: the first try after the service is back may be
  // well over a minute away.
  const std::vector<std::string> all{"Made in A", "Made offline", "Renamed offline"};
  ASSERT_FALSE(page_shows("B's offline changes in A", [&](const json& s) { return bookmark_names(s) == all; }, 180s)
                   .is_null());
  EXPECT_TRUE(screen("ui_two_off_a_1_synced", settings_painted));
  swap_with(other);
  ASSERT_FALSE(page_shows("A's bookmark in B", [&](const json& s) { return bookmark_names(s) == all; }).is_null());
  EXPECT_TRUE(screen("ui_two_off_b_3_synced", settings_painted));
  EXPECT_EQ(bookmarks_at(*service), 3u);
}

// Offline with stored data the account is still signed in: a bookmark B renamed then, started while the service
// was away, stays the account's one bookmark; A renamed it too, and once the service is back B's window asks with
// both names. B takes A's: it stands in both windows, no copy of B's version is left beside it, and A, whose name
// stayed, is told nothing was replaced.
TEST_F(VelmoraUiAccount, ABookmarkRenamedInAnInstallationStartedOfflineAndInTheOtherIsAskedAndEndsOnceAsTheChosenName) {
  ASSERT_TRUE(started_offline_with_a_bookmark("ui_two_offcl")) << shown(page());
  ASSERT_TRUE(rename_bookmark("Team", "Renamed offline"));
  swap_with(other);
  ASSERT_TRUE(rename_bookmark("Team", "Renamed in A"));

  service->come_back();
  swap_with(other);  // B tries its sign-in again after 20 s, then after 80 s more
  const json asked = page_shows("B's question", [](const json& s) {
    return !control(s, "Other installation: Renamed in A").is_null();
  }, 180s);
  ASSERT_FALSE(asked.is_null()) << service_sync_state();
  ASSERT_FALSE(control(asked, "This computer: Renamed offline").is_null()) << shown(asked);
  EXPECT_TRUE(screen("ui_two_offcl_b_2_asked", settings_painted));
  click(control(asked, "Other installation: Renamed in A")["box"]);
  ASSERT_FALSE(click_until("Keep the chosen values", "B's answer", [](const json& s) {
    return entries(s, "questions").empty();
  }).is_null());
  const std::vector<std::string> settled{"Renamed in A"};
  ASSERT_FALSE(page_shows("A's name in B", [&](const json& s) { return bookmark_names(s) == settled; }).is_null());
  EXPECT_TRUE(screen("ui_two_offcl_b_3_settled", settings_painted));
  swap_with(other);
  ASSERT_FALSE(page_shows("A's name kept in A", [&](const json& s) {
    return bookmark_names(s) == settled && !alerts_or_statuses_with(s, "was replaced");
  }).is_null());
  EXPECT_TRUE(screen("ui_two_offcl_a_1_settled", settings_painted));
  EXPECT_EQ(bookmarks_at(*service), 1u);
}

// The default hotkey profile follows the account: a key recorded in A's settings is B's push-to-talk key too,
// shown in B's open settings without a restart and after one; the account holds the one profile, B's own empty
// default stayed out of it.
TEST_F(VelmoraUiAccount, APushToTalkKeyRecordedInOneInstallationsWindowIsTheOthersToo) {
  ASSERT_TRUE(both_signed_in("ui_two_hk")) << shown(page());
  ASSERT_FALSE(page_shows("B's hotkeys", [](const json& s) { return hotkey_keys(s, "hotkey-talk") == "none"; }).is_null());

  swap_with(other);  // A records F9 for push to talk, as a person presses it
  // Clicked until it records: B's items arriving move the settings under the pointer.
  ASSERT_FALSE(click_until("Record the keys of Push to talk", "the recording", [](const json& s) {
    return hotkey_keys(s, "hotkey-talk") == "Press the keys…";
  }).is_null());
  tool({"xdotool", "keydown", "F9"});
  std::this_thread::sleep_for(300ms);  // held long enough for the hotkey helper's samples
  tool({"xdotool", "keyup", "F9"});
  ASSERT_FALSE(page_shows("F9 bound in A", [](const json& s) { return hotkey_keys(s, "hotkey-talk") == "F9"; }).is_null());

  swap_with(other);  // B's open settings show it, and so does B started again
  ASSERT_FALSE(page_shows("A's key in B", [](const json& s) { return hotkey_keys(s, "hotkey-talk") == "F9"; }).is_null());
  EXPECT_TRUE(screen("ui_two_hk_b_1_arrived", settings_painted));
  const json classes = service->control({{"op", "state"}})["accounts"][0]["classes"];
  ASSERT_TRUE(classes.contains("3")) << classes.dump();
  EXPECT_EQ(classes["3"]["items"].size(), 1u) << account_hotkey_profiles() << service_sync_state();
  restart_velmora();
  ASSERT_FALSE(account_panel("ui_two_hk_b_2_restarted").is_null()) << shown(page());
  ASSERT_FALSE(page_shows("the key kept in B", [](const json& s) { return hotkey_keys(s, "hotkey-talk") == "F9"; }).is_null());
}

// Signed in, an identity made in the window has not reached the account, so the sign-out does not happen at one
// click: the service refuses every synchronisation, or the installation started while it was gone (offline with
// its stored items, where no run can send it). The window names what a sign-out would drop and asks; staying keeps everything (the next sign-out
// names it again), and only "Sign out and drop them" signs out.
enum class Unsent_Because { the_service_refuses, the_service_is_away };

class VelmoraUiAccountSignOut : public VelmoraUiAccount, public ::testing::WithParamInterface<Unsent_Because> {};

TEST_P(VelmoraUiAccountSignOut, ASignOutThatWouldDropAChangeNotYetSentAsksNamingIt) {
  const bool away = GetParam() == Unsent_Because::the_service_is_away;
  const std::string prefix = away ? "ui_unsent_away" : "ui_unsent";
  ASSERT_TRUE(signed_in_as(kPlain, prefix + "_0_start")) << shown(page());
  if (away) {
    // Started while the service is gone, the installation is offline with its stored items, still signed in.
    service->go_away();
    restart_velmora();
    ASSERT_FALSE(account_panel(prefix + "_0_restarted").is_null()) << shown(page());
    ASSERT_FALSE(page_shows("offline with its items", [](const json& s) {
      return lists(s, "statuses", "Offline with stored data");
    }).is_null()) << shown(page());
  } else {
    service->fault("/synchronization", {{"status", 500}, {"body", ""}}, 100000);
  }
  ASSERT_FALSE(create_identity("Trips", "amy_t").is_null());
  // Signed in, Trips is made in the account and is what a sign-out would drop. Offline no run brought the
  // account's items, so it is made here, as this installation's own, and a sign-out keeps it: the question names
  // what else has not gone up (the account's settings of this start), not Trips.
  const auto asks = [away](const json& s) {
    const auto& lines = entries(s, "questions");
    const bool names_trips = std::find(lines.begin(), lines.end(), "Identity \u201cTrips\u201d: new") != lines.end();
    return names_trips != away && lines.size() > 1 && !control(s, "account-sign-out-anyway").is_null();
  };
  const auto still_in = [away](const json& s) {
    return lists(s, "statuses", away ? "Offline with stored data" : "Signed in");
  };
  // The sign-out tries to send it first (for up to half a minute; offline it cannot), then asks.
  ASSERT_FALSE(click_until("account-sign-out", "the question", [&](const json& s) {
    return asks(s) || !control(s, "account-signing-out").is_null();
  }).is_null());
  json state = page_shows("the question", asks, kArrival);
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(still_in(state)) << shown(state);
  // A stray Return drops nothing: the focus is on staying signed in.
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["id"] == "account-stay-signed-in") << shown(state["focus"]);
  EXPECT_TRUE(screen(prefix + "_1_asked", settings_painted));
  ASSERT_FALSE(click_until("account-stay-signed-in", "the question gone, still signed in", [&](const json& s) {
    return control(s, "account-sign-out-anyway").is_null() && still_in(s) && !identity(s, "Trips").is_null();
  }).is_null());

  ASSERT_FALSE(click_until("account-sign-out", "asked again", [&](const json& s) {
    return asks(s) || !control(s, "account-signing-out").is_null();
  }).is_null());
  state = page_shows("asked again", asks, kArrival);
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(still_in(state)) << shown(state);
  if (!away) {
    // Raid night made while the question is shown: the drop would take what the person was never shown, so it is
    // refused, still signed in, and the question asks again naming it too.
    ASSERT_FALSE(create_identity("Raid night", "amy_r").is_null());
    const auto names_raid_night = [&](const json& s) {
      const auto& lines = entries(s, "questions");
      return asks(s) && std::find(lines.begin(), lines.end(), "Identity \u201cRaid night\u201d: new") != lines.end();
    };
    // One click: a second one on the list asked anew would be the person's word for it.
    const json before = into_view("account-sign-out-anyway");
    ASSERT_FALSE(before.is_null()) << shown(page());
    click(control(before, "account-sign-out-anyway")["box"]);
    state = page_shows("the drop refused", [&](const json& s) {
      return names_raid_night(s) && alerts_or_statuses_with(s, "More was changed here meanwhile");
    }, kArrival);
    ASSERT_FALSE(state.is_null()) << shown(page());
    EXPECT_TRUE(still_in(state)) << shown(state);
    EXPECT_FALSE(identity(state, "Raid night").is_null()) << shown(state);
    EXPECT_TRUE(screen(prefix + "_2_refused", settings_painted));
  }
  state = click_until("account-sign-out-anyway", "signed out", [](const json& s) {
    return lists(s, "statuses", "Signed out") && !control(s, "account-email").is_null();
  });
  ASSERT_FALSE(state.is_null());
  EXPECT_TRUE(screen(prefix + "_3_signed_out", settings_painted));
  // What the question did not name stays: offline, Trips was this installation's own.
  if (away) {
    EXPECT_FALSE(page_shows("Trips kept", [](const json& s) { return !identity(s, "Trips").is_null(); }).is_null());
  }
}

INSTANTIATE_TEST_SUITE_P(Unsent, VelmoraUiAccountSignOut,
                         ::testing::Values(Unsent_Because::the_service_refuses, Unsent_Because::the_service_is_away),
                         [](const auto& info) {
                           return info.param == Unsent_Because::the_service_is_away ? "offline" : "refused";
                         });

// At a start, while the stored account's sign-in is under way (the service holds its answer), the panel shows the
// sign-in form; a sign-in there with another account would drop the stored account's unsent identity Guild. The
// window names it and asks: "Keep them" keeps Guild and the stored account (nothing reached the service); "Drop
// them" drops it, signs the stored account out, and asks for the sign-in again.
TEST_F(VelmoraUiAccount, ASignInWithAnotherAccountWhileTheStoredOnesIsUnderWayAsksForItsUnsentChanges) {
  ASSERT_TRUE(signed_in_as(kPlain, "ui_other_0_start")) << shown(page());
  service->fault("/synchronization", {{"status", 500}, {"body", ""}}, 100000);
  ASSERT_FALSE(create_identity("Guild", "amy_g").is_null());
  service->fault("/authentication", {{"hold", "stored-sign-in"}, {"hold_seconds", 240}}, 1);
  restart_velmora();
  ASSERT_TRUE(start_page_shown("ui_other_1_restarted"));
  keys({"shift+Tab", "Return"});
  ASSERT_TRUE(title_becomes("Settings - Velmora"));
  const auto form_while_signing_in = [](const json& s) {
    return lists(s, "statuses", "Signing in\u2026") && !control(s, "account-email").is_null();
  };
  ASSERT_FALSE(page_shows("the sign-in form while the stored sign-in is under way", form_while_signing_in).is_null())
      << shown(page());
  const auto asks = [](const json& s) {
    const auto& lines = entries(s, "questions");
    return std::find(lines.begin(), lines.end(), "Identity \u201cGuild\u201d: new") != lines.end() &&
           !control(s, "Drop them").is_null() && !control(s, "Keep them").is_null();
  };
  sign_in(kTwoFactor.email, kTwoFactor.password);
  json state = page_shows("the question at the other account's sign-in", asks, kArrival);
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(alerts_or_statuses_with(state, "signing in with another account would drop them")) << shown(state);
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["id"] == "account-stay-signed-in") << shown(state["focus"]);
  EXPECT_TRUE(screen("ui_other_2_asked", settings_painted));

  ASSERT_FALSE(click_until("Keep them", "the question gone, Guild kept", [&](const json& s) {
    return control(s, "Drop them").is_null() && !identity(s, "Guild").is_null();
  }).is_null());
  const auto of_the_other = [](const json& e) { return e.value("account", "") == kTwoFactor.uuid; };
  const std::vector<json> logins = service->events("login");
  EXPECT_TRUE(std::none_of(logins.begin(), logins.end(), of_the_other))
      << "nothing of the other account's sign-in was sent";

  ASSERT_FALSE(page_shows("the form again", form_while_signing_in).is_null()) << shown(page());
  sign_in(kTwoFactor.email, kTwoFactor.password);
  state = page_shows("asked again", asks, kArrival);
  ASSERT_FALSE(state.is_null()) << shown(page());
  // One click: a second on the form that follows would be another sign-in.
  const json drop = into_view("account-sign-out-anyway");
  ASSERT_FALSE(drop.is_null()) << shown(page());
  click(control(drop, "account-sign-out-anyway")["box"]);
  state = page_shows("dropped, signed out, asked to sign in again", [](const json& s) {
    return alerts_or_statuses_with(s, "The changes were dropped and the earlier account signed out. Sign in again.") &&
           lists(s, "statuses", "Signed out") && !control(s, "account-email").is_null();
  }, kArrival);
  ASSERT_FALSE(state.is_null()) << shown(page());
  EXPECT_TRUE(screen("ui_other_3_dropped", settings_painted));
  service->control({{"op", "release"}, {"name", "stored-sign-in"}});
}

// Changed in A's window, the password and the user name hold at A's next sign-in and at the first one of a second
// installation: the old password is refused in both.
TEST_F(VelmoraUiAccount, APasswordAndAUserNameChangedInTheWindowHoldAtTheNextSignInThereAndOnAnotherInstallation) {
  ASSERT_TRUE(signed_in_as(kPlain, "ui_change_0_start")) << shown(page());
  const std::string next_password = "Amy-new-9Wd-harbour";

  ASSERT_FALSE(click_until("account-open-password", "the password form", [](const json& s) {
    return !control(s, "account-password-current").is_null();
  }).is_null());
  type_into_secret("account-password-current", kPlain.password);
  type_into_secret("account-password-next", next_password);
  keys({"Return"});
  ASSERT_FALSE(page_shows("the password changed", [](const json& s) {
    return lists(s, "statuses", "Your password was changed.");
  }).is_null());
  ASSERT_TRUE(user_name_changed("amy_renamed", next_password)) << shown(page());
  EXPECT_TRUE(screen("ui_change_1_renamed", settings_painted));

  // Signed out: the old password is refused, the new one signs in, under the new name.
  const auto signs_in_only_with_the_new_password = [&](const std::string& shot) {
    sign_in(kPlain.email, kPlain.password);
    ASSERT_FALSE(page_shows("the old password refused", [](const json& s) {
      return alerts_with(s, "Wrong e-mail address or password.") && lists(s, "statuses", "Signed out");
    }).is_null());
    sign_in(kPlain.email, next_password);
    ASSERT_FALSE(page_shows("signed in with the new password", [](const json& s) {
      return lists(s, "statuses", "Signed in") && entries(s, "accountNames") == json::array({"amy_renamed", kPlain.email});
    }).is_null());
    EXPECT_TRUE(screen(shot, settings_painted));
    expect_not_at_rest(next_password, "the new password");
  };
  ASSERT_FALSE(click_until("account-sign-out", "signed out", [](const json& s) {
    return lists(s, "statuses", "Signed out") && !control(s, "account-email").is_null();
  }).is_null());
  ASSERT_NO_FATAL_FAILURE(signs_in_only_with_the_new_password("ui_change_a_2_signed_in_again"));

  // A second installation, never signed in before.
  swap_with(other);
  start_velmora({});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(account_panel("ui_change_b_0_start").is_null()) << shown(page());
  ASSERT_NO_FATAL_FAILURE(signs_in_only_with_the_new_password("ui_change_b_1_signed_in"));
}

// A user name changed in A's window renames the identities named after it, in A's list and in the list of B
// signed in to the same account; an identity with another nickname keeps it.
TEST_F(VelmoraUiAccount, AUserNameChangedInOneInstallationsWindowRenamesTheIdentitiesNamedAfterItInBoth) {
  ASSERT_TRUE(both_signed_in("ui_name")) << shown(page());
  swap_with(other);  // A makes one identity named after the account and one that is not
  ASSERT_FALSE(create_identity("Named", kPlain.username).is_null());
  ASSERT_FALSE(create_identity("Other", "amy_t").is_null());
  swap_with(other);
  ASSERT_FALSE(page_shows("A's identities in B", [](const json& s) {
    return identity(s, "Named")["nickname"] == kPlain.username && identity(s, "Other")["nickname"] == "amy_t";
  }, kArrival).is_null());

  swap_with(other);
  ASSERT_TRUE(user_name_changed("amy_renamed", kPlain.password)) << shown(page());
  const auto followed = [](const json& s) {
    if (identity(s, "Named")["nickname"] != "amy_renamed" || identity(s, "Other")["nickname"] != "amy_t") return false;
    for (const auto& i : entries(s, "identities"))
      if (i["nickname"] == kPlain.username) return false;
    return true;
  };
  // The change ends A's session and A signs in again: the rename outlives that.
  ASSERT_FALSE(page_shows("the identity renamed in A, signed in again", [&](const json& s) {
    return followed(s) && lists(s, "statuses", "Signed in");
  }).is_null());
  EXPECT_TRUE(screen("ui_name_a_1_renamed", settings_painted));
  swap_with(other);  // B's open window lists the new name without a restart
  ASSERT_FALSE(page_shows("A's rename in B", followed, kArrival).is_null());
  EXPECT_TRUE(screen("ui_name_b_1_renamed", settings_painted));
  swap_with(other);
  EXPECT_FALSE(page_shows("the rename still in A", followed).is_null());
}

// Two-factor set up from the panel as a person does it: the password, the secret shown for the authenticator
// app, its first code; the next sign-in asks for a code of that secret and takes it; turned off again.
TEST_F(VelmoraUiAccount, TwoFactorSetUpInTheWindowAsksTheNextSignInForACodeOfItsSecret) {
  ASSERT_TRUE(signed_in_as(kPlain, "ui_otp_0_start")) << shown(page());
  ASSERT_TRUE(send_in_form("account-open-twoFactor", "account-otp-setup-password", kPlain.password)) << "the two-factor form";
  // The dialog opens over the settings, in view, with the keys going to it.
  ASSERT_FALSE(page_shows("the set-up dialog in view with the focus", [](const json& s) {
    const json code = control(s, "account-otp-code");
    return !code.is_null() && s["focus"].is_object() && s["focus"]["id"] == "account-otp-password" &&
           code["box"][1].get<int>() + code["box"][3].get<int>() <= s["viewport"][1].get<int>();
  }).is_null());
  const std::string secret = service->account_state(kPlain.uuid)["pending_otp_secret"];
  ASSERT_FALSE(secret.empty()) << "the service made no secret";
  EXPECT_TRUE(screen("ui_otp_1_secret_shown", settings_painted));
  const auto code_now = [&] { return service->control({{"op", "totp_code"}, {"secret", secret}})["code"].get<std::string>(); };

  // A wrong code is refused and nothing changes at the service; the right one turns it on.
  type_into_secret("account-otp-password", kPlain.password);
  const std::string now = code_now();
  type_into_secret("account-otp-code", now == "000000" ? "111111" : "000000");
  keys({"Return"});
  ASSERT_FALSE(page_shows("the wrong code refused", [](const json& s) { return !entries(s, "alerts").empty(); }).is_null());
  EXPECT_EQ(service->account_state(kPlain.uuid)["otp_secret"], "");
  type_into_secret("account-otp-password", kPlain.password);
  type_into_secret("account-otp-code", code_now());
  keys({"Return"});
  ASSERT_FALSE(page_shows("two-factor on", [](const json& s) {
    return lists(s, "statuses", "Two-factor authentication is on.") && lists(s, "statuses", "On: authenticator app") &&
           control(s, "account-otp-code").is_null();
  }).is_null());
  EXPECT_EQ(service->account_state(kPlain.uuid)["otp_secret"], secret);

  // Signed out, the password alone is not enough; a code of the secret signs in.
  ASSERT_FALSE(click_until("account-sign-out", "signed out", [](const json& s) {
    return lists(s, "statuses", "Signed out") && !control(s, "account-email").is_null();
  }).is_null());
  sign_in(kPlain.email, kPlain.password);
  ASSERT_FALSE(page_shows("the code asked for", [](const json& s) {
    return !control(s, "account-code").is_null() &&
           alerts_with(s, "This account uses two-factor authentication: enter the one-time code.");
  }).is_null());
  type_into_secret("account-password", kPlain.password);
  type_into_secret("account-code", code_now());
  keys({"Return"});
  ASSERT_FALSE(page_shows("signed in with a code", [](const json& s) {
    return lists(s, "statuses", "Signed in") && names_shown(s, kPlain);
  }).is_null());
  EXPECT_EQ(service->events("json_login").back()["otp_given"], true);

  // Turned off with the password.
  ASSERT_TRUE(send_in_form("account-open-twoFactor", "account-otp-remove-password", kPlain.password)) << "the form to turn it off";
  ASSERT_FALSE(page_shows("two-factor off", [](const json& s) {
    return lists(s, "statuses", "Two-factor authentication is off.") && lists(s, "statuses", "Off");
  }).is_null());
  EXPECT_EQ(service->account_state(kPlain.uuid)["otp_secret"], "");
  expect_not_at_rest(secret, "the two-factor secret");
}

// A backup key asked for in the panel is shown once over the settings and copied with its button (read here from
// the desktop's clipboard, as another program would paste it). Then the account's key at the service is one this
// password no longer opens (the same item key wrapped under another password's key, as a damaged key would be):
// the next sign-in cannot open the items and says so, and the backup key typed into the panel opens them again.
TEST_F(VelmoraUiAccount, ABackupKeyCopiedFromTheWindowOpensTheItemsWhenThePasswordNoLongerDoes) {
  namespace enc = ::com::velmora::sync::encryption;
  ASSERT_TRUE(signed_in_as(kPlain, "ui_backup_0_start")) << shown(page());
  ASSERT_FALSE(create_identity("Kept", "amy_k").is_null());

  ASSERT_TRUE(send_in_form("account-open-backupKey", "account-backup-password", kPlain.password)) << "the backup key form";
  ASSERT_FALSE(page_shows("the key shown with the focus on its copy button", [](const json& s) {
    return s["focus"].is_object() && s["focus"]["id"] == "account-backup-copy";
  }).is_null());
  EXPECT_TRUE(screen("ui_backup_1_shown", settings_painted));
  keys({"Return"});
  ASSERT_FALSE(page_shows("the key copied", [](const json& s) {
    return lists(s, "statuses", "Copied.");
  }).is_null()) << "the copy failed";
  const std::string backup_key = tool({"/usr/bin/python3", "-c",
      "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
      "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')"});
  ASSERT_FALSE(backup_key.empty()) << "nothing on the clipboard";
  ASSERT_FALSE(click_until("account-backup-close", "the key gone", [](const json& s) {
    return control(s, "account-backup-copy").is_null();
  }).is_null());

  // The same item key, wrapped under a key this password does not make.
  const std::string login_key = enc::derive_login_key(kPlain.password, kPlain.email);
  enc::Encryption item_key;
  ASSERT_EQ(item_key.unlock(velmora_test::from_hex(service->account_state(kPlain.uuid)["key_hex"]), login_key,
                            enc::derive_encryption_key(kPlain.password, kPlain.email), kPlain.uuid), 0);
  const std::string damaged =
      item_key.wrap_encryption_password(login_key, enc::derive_encryption_key("another-password", kPlain.email), kPlain.uuid);
  ASSERT_FALSE(damaged.empty());
  service->control({{"op", "account"}, {"uuid", kPlain.uuid}, {"key_hex", velmora_test::to_hex(damaged)}});

  ASSERT_FALSE(click_until("account-sign-out", "signed out", [](const json& s) {
    return lists(s, "statuses", "Signed out") && !control(s, "account-email").is_null();
  }).is_null());
  sign_in(kPlain.email, kPlain.password);
  ASSERT_FALSE(page_shows("the items not opened", [](const json& s) {
    return lists(s, "statuses", "Signed in") &&
           alerts_with(s, "This installation cannot open the account's items. Enter your backup key, or reset the items.");
  }).is_null());
  EXPECT_TRUE(screen("ui_backup_2_cannot_open", settings_painted));
  if (control(page(), "account-backup-use-key").is_null()) {
    ASSERT_FALSE(click_until("account-open-backupKey", "the key's field", [](const json& s) {
      return !control(s, "account-backup-use-key").is_null();
    }).is_null());
  }
  type_into_secret("account-backup-use-key", backup_key);
  keys({"Return"});
  ASSERT_FALSE(page_shows("the items open again", [](const json& s) {
    return lists(s, "statuses", "The account's items are open again.") && entries(s, "alerts").empty();
  }).is_null());
  EXPECT_TRUE(screen("ui_backup_3_opened", settings_painted));
  // The service holds a key this password opens again: the next sign-in with it opens the items.
  enc::Encryption reopened;
  EXPECT_EQ(reopened.unlock(velmora_test::from_hex(service->account_state(kPlain.uuid)["key_hex"]), login_key,
                            enc::derive_encryption_key(kPlain.password, kPlain.email), kPlain.uuid), 0);
  ASSERT_FALSE(click_until("account-sign-out", "signed out after the recovery", [](const json& s) {
    return lists(s, "statuses", "Signed out") && !control(s, "account-email").is_null();
  }).is_null());
  sign_in(kPlain.email, kPlain.password);
  ASSERT_FALSE(page_shows("the items opened by the password", [](const json& s) {
    return lists(s, "statuses", "Signed in") && identity(s, "Kept")["nickname"] == "amy_k" && entries(s, "alerts").empty();
  }).is_null());
  expect_not_at_rest(backup_key, "the backup key");
}

// The program with the desktop's own file chooser.
class VelmoraUiAccountChooser : public VelmoraUiAccount {
 protected:
  void SetUp() override { start_velmora(kOwnFileChooser); }
};

// A 96 x 96 picture of one colour (red, green, blue), to be told apart in a screenshot.
velmora_test::Screenshot plain_face(uint8_t red, uint8_t green, uint8_t blue) {
  velmora_test::Screenshot face;
  face.width = face.height = 96;
  for (int i = 0; i < face.width * face.height; ++i) face.rgb.insert(face.rgb.end(), {red, green, blue});
  return face;
}

uint64_t seconds_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// An avatar chosen in the desktop's file chooser: uploaded to the service as the same bytes for every state.
TEST_F(VelmoraUiAccountChooser, AnAvatarChosenInTheFileChooserReachesTheServiceAsItsBytesForEveryState) {
  const velmora_test::Screenshot face = plain_face(0xc8, 0x28, 0x7a);
  ASSERT_TRUE(face.save_png(desktop->home() / "face.png"));
  const std::string bytes = velmora_test::read_file(desktop->home() / "face.png");

  ASSERT_TRUE(signed_in_as(kPlain, "ui_avatar_0_start")) << shown(page());
  ASSERT_TRUE(avatar_chosen("ui_avatar_1_chooser"));
  ASSERT_FALSE(page_shows("the avatar uploaded", [](const json& s) {
    return lists(s, "statuses", "Your avatar was uploaded.");
  }).is_null());
  EXPECT_TRUE(screen("ui_avatar_2_uploaded", settings_painted));
  const auto uploads = service->wait_events("avatar", 1, [](const json& e) {
    return e["method"] == "requestUploadAvatar";
  });
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["missing"], json::array()) << uploads[0].dump();
  for (const auto& image : uploads[0]["images"]) {
    const json stored = service->control(
        {{"op", "object"}, {"name", "avatars/" + std::string(kPlain.uuid) + "/" + image[1].get<std::string>()}});
    EXPECT_EQ(stored["sha256"], velmora_test::sha256_hex(bytes)) << image.dump();
  }
  ASSERT_EQ(uploads[0]["images"].size(), 4u) << uploads[0].dump();
}

// A close while the own avatar is on its way to the account (the account's object store answers late) asks first,
// naming the upload, though no connection runs; kept open, the upload completes, and the next close goes at once.
TEST_F(VelmoraUiAccountChooser, ACloseWhileTheAvatarUploadsAsksNamingIt) {
  ASSERT_TRUE(plain_face(0x28, 0xc8, 0x7a).save_png(desktop->home() / "face.png"));
  ASSERT_TRUE(signed_in_as(kPlain, "ui_avatar_close_0_start")) << shown(page());
  service->fault("/objects", {{"delay", 20}}, 1);
  ASSERT_TRUE(avatar_chosen("ui_avatar_close_1_chooser"));
  ASSERT_FALSE(service->wait_events("object_store", 1, [](const json& e) { return e.value("method", "") == "PUT"; }).empty());
  const auto asked = [](const json& s) { return !control(s, "close-transfers-keep").is_null(); };
  click(control(page(), "Close")["box"]);
  json state = page_shows("the close's question", asked);
  ASSERT_FALSE(state.is_null()) << velmora->err();
  EXPECT_EQ(entries(state, "questions"),
            json::array({"File transfers are still running, and closing Velmora ends them. Keep it open until they are "
                         "done, or end them and close.",
                         "Your avatar: uploading to your account"}));
  EXPECT_TRUE(state["focus"].is_object() && state["focus"]["id"] == "close-transfers-keep") << shown(state["focus"]);
  EXPECT_TRUE(screen("ui_avatar_close_2_asked", settings_painted));
  click(control(state, "close-transfers-keep")["box"]);
  ASSERT_FALSE(page_shows("the avatar uploaded", [](const json& s) {
    return lists(s, "statuses", "Your avatar was uploaded.");
  }).is_null());
  EXPECT_FALSE(velmora->wait(1s).has_value()) << "the program ended although the window was kept";
  click(control(page(), "Close")["box"]);
  EXPECT_EQ(velmora->wait(60s), 0) << velmora->err() << velmora->stacks();
  velmora.reset();
}

// The service's identity signer under the chain root the program is started to trust: a key chain from that
// root to an identity-signing key valid from yesterday for `days` (a month), and the key's pair.
struct Identity_Signer {
  std::string chain, public_key, private_key;
};
Identity_Signer signer_under_test_root(uint64_t days = 30) {
  namespace vl3cert = com::velmora3::vl3cert;
  const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
  const auto* scalar_bytes = reinterpret_cast<const uint8_t*>(scalar.data());
  uint8_t root_key[32] = {};
  vl3cert::public_from_private(root_key, scalar_bytes);
  const auto root_private = vl3cert::Private_Key::of(scalar_bytes);
  const auto root_public = vl3cert::Public_Key::of(root_key);
  vl3cert::Key_Chain_Holder root, signer;
  EXPECT_EQ(vl3cert::Key_Chain_Holder::create_root(root_private, root_public, root), 0);
  const uint64_t now = seconds_now();
  vl3cert::Certificate definition;
  definition.type = vl3cert::MYVLID_SIGN;
  definition.not_before = now - 86400;
  definition.not_after = now + days * 86400;
  EXPECT_EQ(root.issue(definition, signer), 0);
  uint8_t buffer[2048];
  uint32_t size = sizeof buffer;
  EXPECT_EQ(signer.serialize(buffer, size), 0);
  const auto bytes = [](const uint8_t* data, size_t n) { return std::string(reinterpret_cast<const char*>(data), n); };
  return {bytes(buffer, size), bytes(signer.public_key().key.data, 32), bytes(signer.private_key().key.data, 32)};
}

// The account's avatar as the service signs it for the account's identity (the fake's): one image, for the
// online state, at `url`; serialised.
std::string signed_avatar(const Identity_Signer& signer, const std::string& url) {
  namespace pa = com::velmora::myvelmora::proto;
  const std::string myvl_id = std::string(1, '\x01') + std::string(32, '\0');  // the fake's identity of the account
  pa::AvatarData avatar;
  auto* image = avatar.mutable_info()->add_map();
  image->set_state(pa::AVATAR_STATE_ONLINE);
  image->set_name(url);
  const uint64_t now = seconds_now();
  avatar.set_timestamp(now);
  avatar.set_sign(com::velmora::account::ed25519_sign(
      avatar.info().SerializeAsString() + myvl_id + com::velmora::account::to_be_bytes(now), signer.public_key,
      signer.private_key));
  return avatar.SerializeAsString();
}

// The account's own avatar as the service hands it out at a sign-in, signed for the account's identity: painted
// in the panel once the account has an identity for the signature to name. Its image is in the avatar cache, as
// an earlier download leaves it (the download itself is the cache's own test: the program fetches images only
// from addresses the system's authorities vouch for).
TEST_F(VelmoraUiAccount, TheAvatarTheServiceSignedForTheAccountIsPaintedInThePanel) {
  const Identity_Signer signer = signer_under_test_root();
  const std::string url = "https://avatars.example.test/amy_w/online.png";
  service->control({{"op", "account"},
                    {"uuid", kPlain.uuid},
                    {"identity", {{"signer_private_hex", velmora_test::to_hex(signer.private_key)},
                                  {"chain_hex", velmora_test::to_hex(signer.chain)}}},
                    {"user_avatar_hex", velmora_test::to_hex(signed_avatar(signer, url))},
                    {"user_cert_hex", velmora_test::to_hex(signer.chain)}});

  const fs::path cache = desktop->home() / ".cache" / "Velmora" / "Default" / "avatar";
  fs::create_directories(cache);
  ASSERT_TRUE(plain_face(0x2a, 0xb0, 0x5c).save_png(cache / velmora_test::md5_hex(url)));

  // The first sign-in makes the account's identity; the avatar names it, so it is taken from the next one on.
  ASSERT_TRUE(signed_in_as(kPlain, "ui_avatar_painted_0_start")) << shown(page());
  const auto made = service->wait_events("identity", 1, [](const json& e) { return e["method"] == "setNewUserPublicKey"; });
  ASSERT_EQ(made.size(), 1u);
  ASSERT_EQ(made[0]["error"], 0) << made[0].dump();
  restart_velmora();
  ASSERT_FALSE(account_panel("ui_avatar_painted_1_restarted").is_null()) << shown(page());
  ASSERT_FALSE(click_until("account-open-avatar", "the avatar shown", [](const json& s) {
    return !lists(s, "notes", "No avatar") && !control(s, "account-avatar-delete").is_null();
  }).is_null()) << shown(page());
  EXPECT_TRUE(screen("ui_avatar_painted_2_panel", [](const velmora_test::Screenshot& shot) {
    return shot.count(0x2ab05c) > 8000;
  }));
  // The kept session's identity was checked under the root the program was started with: it still holds, so
  // the restart asked for no new one.
  const auto renewals = [&] {
    size_t n = 0;
    for (const auto& e : service->events("identity")) n += e["method"] == "setNewUserPublicKey";
    return n;
  };
  EXPECT_EQ(renewals(), 1u);

  // "Remove avatar": the service drops it, the panel says so, and the account's next start brings none.
  ASSERT_FALSE(click_until("account-avatar-delete", "the avatar removed", [](const json& s) {
    return lists(s, "notes", "No avatar") && control(s, "account-avatar-delete").is_null();
  }).is_null()) << shown(page());
  const auto removed = service->wait_events("avatar", 1, [](const json& e) { return e["method"] == "requestDeleteAvatar"; });
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["success"], true) << removed[0].dump();
  EXPECT_TRUE(screen("ui_avatar_painted_3_removed", [](const velmora_test::Screenshot& shot) {
    return shot.count(0x2ab05c) == 0;
  }));
  restart_velmora();
  ASSERT_FALSE(account_panel("ui_avatar_painted_4_restarted").is_null()) << shown(page());
  ASSERT_FALSE(click_until("account-open-avatar", "no avatar after the restart", [](const json& s) {
    return lists(s, "notes", "No avatar") && control(s, "account-avatar-delete").is_null();
  }).is_null()) << shown(page());
}

// The program with the desktop's own file chooser and a private sound server (the page opens the default devices
// on connecting), and the test voice server with the small tree, its handshake signed under the chain root the
// program trusts, which also signs the account's identity.
// `Account_Test` is the account's side of the test (the fake service seeded by the test, or the demo's).
template <class Account_Test>
class On_Voice_Server : public Account_Test {
 protected:
  virtual velmora_test::Voice_Server_Process::Options server_options() { return small_tree_server(540); }
  void SetUp() override {
    if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
    pulse = std::make_unique<velmora_test::Pulse_Daemon>();
    server = std::make_unique<velmora_test::Voice_Server_Process>(server_options());
    this->start_velmora(program_environment());
  }

  // From the settings, the tab row's "+" opens the dialog (clicked again when a busy page missed the click);
  // connects as amy and waits for the server's tree.
  void connect_from_the_tab_row(const std::string& what, const std::string& nickname = "amy") {
    bool open = false;
    int attempt = 0;
    for (; attempt < 3 && !open; ++attempt) {
      const json plus = control(this->page(), "Connect to a server");
      if (!plus.is_null()) this->click(plus["box"]);
      open = !this->page_shows("the connect dialog", [](const json& s) {
        return !control(s, "connect-address").is_null();
      }, 20s).is_null();
    }
    this->count_tries("the tab row's Connect to a server", attempt);
    ASSERT_TRUE(open) << this->shown(this->page());
    this->type_into("connect-address", "127.0.0.1:" + std::to_string(server->port()));
    this->type_into("connect-nickname", nickname);
    this->keys({"Return"});
    ASSERT_FALSE(this->page_shows(what, [&](const json& s) {
      return row_index(s, "client", nickname) >= 0 && row_index(s, "client", "Carol") >= 0;
    }).is_null()) << this->shown(this->page());
  }
  // amy's next clientinit proves the fake's account identity: this connection's proof made with the user's key,
  // and the service's signature of that key, the creation time and the id under the root both trust. Answers
  // the creation time sent (0 when none).
  uint64_t expect_proven(const std::string& when) {
    const auto init = server->wait_for("clientinit", 60s, [](const json& e) { return e["nickname"] == "amy"; });
    EXPECT_TRUE(init) << "no clientinit " << when;
    if (!init) return 0;
    // A clientinit without the proof has none of these members.
    EXPECT_EQ(init->value("account_id", json()), std::string(1, '\x01') + std::string(32, '\0'))
        << when << ": " << init->dump();
    EXPECT_EQ(init->value("auth_sign_ok", json()), true) << when << ": " << init->dump();
    EXPECT_EQ(init->value("identity_ok", json()), true) << when << ": " << init->dump();
    const json time = init->value("ac_time", json());
    const std::string created = time.is_string() ? time.get<std::string>() : "";
    const bool decimal = !created.empty() && created.size() <= 19 &&
                         created.find_first_not_of("0123456789") == std::string::npos;
    EXPECT_TRUE(decimal) << when << ": " << init->dump();
    return decimal ? std::stoull(created) : 0;
  }

  // The environment the program runs with here (a second installation's too).
  std::vector<std::string> program_environment() const {
    std::vector<std::string> environment = pulse->client_env();
    environment.insert(environment.end(), kOwnFileChooser.begin(), kOwnFileChooser.end());
    return environment;
  }

  std::unique_ptr<velmora_test::Pulse_Daemon> pulse;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
};
class VelmoraUiAccountOnServer : public On_Voice_Server<VelmoraUiAccount> {
 protected:
  // The service signs the account's identities with `signer`; signed in from the panel (the shot `shot`), the
  // first sign-in has the service make the identity and the sign-in that follows brings it.
  void sign_in_with_identity(const Identity_Signer& signer, const std::string& shot) {
    service->control({{"op", "account"},
                      {"uuid", kPlain.uuid},
                      {"identity", {{"signer_private_hex", velmora_test::to_hex(signer.private_key)},
                                    {"chain_hex", velmora_test::to_hex(signer.chain)}}}});
    ASSERT_TRUE(signed_in_as(kPlain, shot)) << shown(page());
    ASSERT_EQ(service->wait_events("identity", 1, [](const json& e) { return e["method"] == "setNewUserPublicKey"; })
                  .size(), 1u);
    ASSERT_EQ(service->wait_events("json_login", 2).size(), 2u);
  }
};

// An avatar chosen in the file chooser while the window is connected to a voice server: once the service has
// signed it (the fake hands out what the test seeded, as the real one does once it has the images), the panel
// paints it and the server is told the account's identity with it; removed in the panel, the server is told to
// drop the avatar (the identity data with its certificate and a bare avatar) and is not handed it again.
TEST_F(VelmoraUiAccountOnServer, AnAvatarUploadedInTheWindowReachesTheConnectedServerAndItsRemovalWithdrawsIt) {
  const velmora_test::Screenshot face = plain_face(0x7a, 0x3c, 0xd2);
  ASSERT_TRUE(face.save_png(desktop->home() / "face.png"));
  const Identity_Signer signer = signer_under_test_root();
  // The voice library sends no account identity whose creation time is 0 (the fake's default).
  service->control({{"op", "account"},
                    {"uuid", kPlain.uuid},
                    {"identity", {{"signer_private_hex", velmora_test::to_hex(signer.private_key)},
                                  {"chain_hex", velmora_test::to_hex(signer.chain)},
                                  {"creation_time", 1700000000}}},
                    {"user_cert_hex", velmora_test::to_hex(signer.chain)}});

  ASSERT_FALSE(connect_through_dialog(server->port(), "amy", "ui_avatar_server_0_start", [](const json& s) {
    return row_index(s, "client", "amy") >= 0 && row_index(s, "client", "Carol") >= 0;
  }).is_null()) << velmora->err();
  // The tab row's Settings (above the part of the page that scrolls).
  click(control(page(), "Settings")["box"]);
  ASSERT_FALSE(page_shows("the account panel", [](const json& s) {
    return lists(s, "statuses", "Signed out");
  }).is_null());
  sign_in(kPlain.email, kPlain.password);
  ASSERT_FALSE(page_shows("signed in", [](const json& s) {
    return lists(s, "statuses", "Signed in") && names_shown(s, kPlain);
  }).is_null());
  const auto made = service->wait_events("identity", 1, [](const json& e) { return e["method"] == "setNewUserPublicKey"; });
  ASSERT_EQ(made.size(), 1u);
  ASSERT_EQ(made[0]["error"], 0) << made[0].dump();

  // What the service signs for the uploaded image, and that image in the avatar cache.
  const std::string url = "https://avatars.example.test/amy_w/uploaded.png";
  const std::string avatar = signed_avatar(signer, url);
  const fs::path cache = desktop->home() / ".cache" / "Velmora" / "Default" / "avatar";
  fs::create_directories(cache);
  ASSERT_TRUE(face.save_png(cache / velmora_test::md5_hex(url)));
  service->control({{"op", "account"}, {"uuid", kPlain.uuid}, {"user_avatar_hex", velmora_test::to_hex(avatar)}});

  // The service hands out the signed avatar in its sign-in answers from now on, and the program signs in again
  // by itself now and then: the form may show it before the upload.
  ASSERT_TRUE(avatar_chosen("ui_avatar_server_1_chooser", false));
  ASSERT_FALSE(page_shows("the avatar uploaded and painted", [](const json& s) {
    return lists(s, "statuses", "Your avatar was uploaded.") && !control(s, "account-avatar-delete").is_null();
  }).is_null());
  EXPECT_TRUE(screen("ui_avatar_server_2_shown", [](const velmora_test::Screenshot& shot) {
    return shot.count(0x7a3cd2) > 8000;
  }));
  ASSERT_EQ(service->wait_events("avatar", 1, [](const json& e) { return e["method"] == "requestUploadAvatar"; }).size(), 1u);

  // The server proves the account's identity, then takes the identity data with the signed avatar.
  const auto proven = server->wait_for("updatemyvlid", 60s, [](const json& e) { return e["delete"] == false; });
  ASSERT_TRUE(proven) << "the server was never told the account's identity";
  EXPECT_EQ((*proven)["auth_sign_ok"], true) << proven->dump();
  // As a voice server does, it tells its clients the account id (Base64) that amy (2) has now; the program
  // withdraws only an id the server holds for it.
  ASSERT_TRUE(server->request(
      {{"cmd", "send"},
       {"text", "notifyclientupdated clid=2 client_myvelmora_id=AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}));
  const auto published = server->wait_for("updatemyvldata", 60s, [&](const json& e) {
    return e["avatar_hex"] == velmora_test::to_hex(avatar);
  });
  ASSERT_TRUE(published) << "the server never got the avatar: " << json(server->events("updatemyvldata")).dump();
  ASSERT_TRUE((*published)["certificate"].is_string() && !(*published)["certificate"].get<std::string>().empty())
      << published->dump();

  // Removed in the panel: the server drops the identity, then gets the certificate with a bare avatar.
  ASSERT_FALSE(click_until("account-avatar-delete", "the avatar removed", [](const json& s) {
    return lists(s, "notes", "No avatar") && control(s, "account-avatar-delete").is_null();
  }).is_null()) << shown(page());
  EXPECT_TRUE(screen("ui_avatar_server_3_removed", [](const velmora_test::Screenshot& shot) {
    return shot.count(0x7a3cd2) == 0;
  }));
  // At least one deletion: the click is repeated when the panel has not changed within 5 s (a slow round trip).
  ASSERT_GE(service->wait_events("avatar", 1, [](const json& e) { return e["method"] == "requestDeleteAvatar"; }).size(), 1u);
  ASSERT_TRUE(server->wait_for("updatemyvlid", 60s, [](const json& e) { return e["delete"] == true; }))
      << "the server was never told to drop the identity";
  // The first identity data after it that names the avatar at all (a badge update leaves it out).
  const auto withdrawn = server->wait_for("updatemyvldata", 60s, [](const json& e) {
    return !e["avatar_hex"].is_null();
  });
  ASSERT_TRUE(withdrawn) << "no withdrawal: " << json(server->events("updatemyvldata")).dump();
  EXPECT_EQ((*withdrawn)["avatar_hex"], "") << withdrawn->dump();
  EXPECT_TRUE((*withdrawn)["signed_badges"].is_null()) << withdrawn->dump();
  EXPECT_EQ((*withdrawn)["certificate"], (*published)["certificate"]) << withdrawn->dump();
  // The sign-in that follows tells the server the identity again, without the avatar.
  const auto again = server->wait_for("updatemyvldata", 60s, [](const json& e) {
    return e["signed_badges"].is_null();
  });
  ASSERT_TRUE(again) << json(server->events("updatemyvldata")).dump();
  EXPECT_TRUE((*again)["avatar_hex"].is_null()) << again->dump();
}

// Signed in, a person connects through the dialog and the connection comes up; the server finds the account
// proved in clientinit, with the account's creation time as the service signed it (the service's own: when it
// took the account in; not 0, not its bytes reversed). Started again, still signed in, the program connects and
// proves the account again, with the identity it kept.
TEST_F(VelmoraUiAccountOnServer, SignedInTheWindowConnectsProvingTheAccountAndSoItDoesAfterARestart) {
  const uint64_t started = seconds_now();
  ASSERT_NO_FATAL_FAILURE(sign_in_with_identity(signer_under_test_root(), "ui_connect_signed_in_0_start"));

  ASSERT_NO_FATAL_FAILURE(connect_from_the_tab_row("the server's tree, signed in"));
  const uint64_t created = expect_proven("signed in");
  // The service was started with the test, a little before the clock was read.
  EXPECT_TRUE(created + 600 >= started && created <= seconds_now()) << created;

  restart_velmora();
  ASSERT_FALSE(account_panel("ui_connect_signed_in_1_restarted").is_null()) << shown(page());
  ASSERT_FALSE(page_shows("still signed in", [](const json& s) {
    return lists(s, "statuses", "Signed in") && names_shown(s, kPlain);
  }).is_null());
  ASSERT_NO_FATAL_FAILURE(connect_from_the_tab_row("the server's tree after the restart"));
  EXPECT_EQ(expect_proven("after the restart"), created);
  EXPECT_EQ(service->events("identity").size(), 1u) << "the kept identity served the restart";
}

// How many texts inside `text` are the account identity in the form that signs: runs of Base64 that decode to
// the account's identity record with its private key open.
size_t signing_forms_in(const std::string& text) {
  static const std::regex base64("[A-Za-z0-9+/]{40,}={0,2}");
  size_t found = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), base64); it != std::sregex_iterator(); ++it) {
    com::velmora::myvelmora::proto::MyVelmoraIdData record;
    const std::string bytes = com::velmora::sync::encryption::from_base64(it->str());
    if (!bytes.empty() && record.ParseFromString(bytes) && !record.user_private_key().decrypted_user_private_key().empty())
      ++found;
  }
  return found;
}

// A remote app the program has paired before (its settings hold the app, allowed, with its key's digest) on the
// remote-apps port: once started it signs in with its key and writes every message it gets to `received`, one
// line each, until the program closes the connection.
class Paired_Remote_App {
 public:
  static constexpr char kIdentifier[] = "key-watch";
  static constexpr char kKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

  Paired_Remote_App() : port(velmora_test::free_port(false)) {}
  // The program's settings database (the program not running) made to hold the pairing.
  void pair(const fs::path& database) const {
    const json settings = {{"port", port},
                           {"apps", {{kIdentifier, {{"allowed", true}, {"apiKeyDigest", velmora_test::sha256_hex(kKey)}}}}}};
    const auto seeded = velmora_test::run_process(
        {"sqlite3", "-cmd", ".timeout 10000", database.string(),
         "CREATE TABLE IF NOT EXISTS json_blobs (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,"
         "value varchar); INSERT OR REPLACE INTO json_blobs VALUES (0, 'remoteApps', '" + settings.dump() + "');"});
    EXPECT_EQ(seeded.exit_code, 0) << seeded.err;
  }
  std::unique_ptr<Desktop_Session::Program> start(Desktop_Session& desktop, const fs::path& received) const {
    static const char* script = R"(
import asyncio, json, sys, websockets
async def main():
    port, key, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    for _ in range(1200):
        try:
            ws = await websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=20, max_size=None)
            break
        except OSError:
            await asyncio.sleep(0.1)
    await ws.send(json.dumps({"type": "auth", "payload": {"identifier": "key-watch",
                                                          "content": {"apiKey": key, "name": "Key watch"}}}))
    with open(out, "a") as f:
        try:
            async for message in ws:
                f.write(message.replace("\n", " ") + "\n")
                f.flush()
        except websockets.exceptions.ConnectionClosed:
            pass
asyncio.run(asyncio.wait_for(main(), 600))
)";
    return desktop.start({"/usr/bin/python3", "-c", script, std::to_string(port), kKey, received.string()});
  }

  const uint16_t port;
};

// Signed in and connected, the account proved to the server: the page (every message its web process got, the
// answers to its calls among them) and a paired remote app (every message it got) never saw the identity in the
// form that signs, also after the page's script started the connected tab again, which is refused without a
// failure shown (the tab stays up, the server saw one clientinit).
TEST_F(VelmoraUiAccountOnServer, NeitherThePageNorAPairedRemoteAppSeesTheSigningIdentityAlsoAfterARefusedSecondStart) {
  ASSERT_EQ(signing_forms_in("x " + com::velmora::client_test::identity_record_text() + " y"), 1u)
      << "the search finds the form it looks for";
  const fs::path journal = desktop->home() / "page-messages.jsonl";
  const fs::path received = desktop->home() / "remote-app-messages.jsonl";
  const Paired_Remote_App app;
  started_with.second.push_back("VELMORA_UI_MESSAGE_JOURNAL=" + journal.string());
  restart_velmora([&] { app.pair(settings_database()); });
  const auto watching = app.start(*desktop, received);
  ASSERT_TRUE(eventually([&] { return velmora_test::read_file(received).find("\"auth\"") != std::string::npos; }, 60s))
      << "the paired app was not let in: " << velmora_test::read_file(received);

  ASSERT_NO_FATAL_FAILURE(sign_in_with_identity(signer_under_test_root(), "ui_signing_text_0_signed_in"));
  ASSERT_NO_FATAL_FAILURE(connect_from_the_tab_row("the server's tree, signed in"));
  expect_proven("signed in");

  // The page's script starts the connected tab again; the program refuses it and says so in its log only.
  keys({"ctrl+shift+F6"});
  const auto logged = [&](const std::string& line) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(velmora_e2e::client_logs(desktop->home()), error))
      if (entry.is_regular_file() && velmora_test::read_file(entry.path()).find(line) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(eventually([&] { return logged("a start for it is refused"); }, 30s)) << "no refusal logged";
  std::this_thread::sleep_for(3s);  // whatever the start would report has come by now
  EXPECT_FALSE(page_shows("still connected", [](const json& s) {
    return row_index(s, "client", "amy") >= 0 && row_index(s, "client", "Carol") >= 0 &&
           !lists(s, "alerts", "Could not connect");
  }).is_null()) << shown(page());
  EXPECT_TRUE(screen("ui_signing_text_1_second_start", [](const velmora_test::Screenshot&) { return true; }));
  EXPECT_EQ(server->events("clientinit").size(), 1u);

  const std::string page_messages = velmora_test::read_file(journal);
  const std::string app_messages = velmora_test::read_file(received);
  ASSERT_NE(page_messages.find("connectStatusChanged"), std::string::npos) << "the journal holds the page's events";
  ASSERT_NE(app_messages.find("connectStatusChanged"), std::string::npos) << "the app got the page's events";
  EXPECT_EQ(signing_forms_in(page_messages), 0u) << "the page was handed the signing identity";
  EXPECT_EQ(signing_forms_in(app_messages), 0u) << "the remote app was handed the signing identity";
}

// Signed in while the service signs identities for ten days (the identity is kept: it ends after the renewal
// lead), the program is next started eleven days later with the service out of reach: the identity cannot sign
// any more and cannot be renewed offline. The connection comes up without the account's proof, as a
// signed-out one, and the tab says the account was not proven and why.
TEST_F(VelmoraUiAccountOnServer, StartedOfflineWithAnExpiredIdentityTheWindowConnectsWithoutTheProofAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(sign_in_with_identity(signer_under_test_root(10), "ui_expired_0_signed_in"));

  // Eleven days on, for the program only (its timers keep the machine's steady clock); the voice server tells
  // the time of that day, as any server would then.
  constexpr int64_t kLater = 11 * 86400;
  service->go_away();
  auto later = small_tree_server(540);
  later.config["handshake"]["time_offset"] = kLater;
  server = std::make_unique<velmora_test::Voice_Server_Process>(later);
  std::vector<std::string>& environment = started_with.second;
  environment.insert(environment.end(), {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                         "FAKETIME=+" + std::to_string(kLater), "FAKETIME_DONT_FAKE_MONOTONIC=1"});
  for (std::string& entry : environment)
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry += ":verify_asan_link_order=0";
  restart_velmora();
  ASSERT_FALSE(account_panel("ui_expired_1_offline").is_null()) << shown(page());
  ASSERT_FALSE(page_shows("offline with the stored account", [](const json& s) {
    return lists(s, "statuses", "Offline with stored data") && names_shown(s, kPlain);
  }).is_null());

  ASSERT_NO_FATAL_FAILURE(connect_from_the_tab_row("the server's tree, offline"));
  const auto init = server->wait_for("clientinit", 60s);
  ASSERT_TRUE(init);
  EXPECT_FALSE(init->contains("account_id")) << init->dump();
  const std::string why = english_text("connect.accountNotProven.notValidNow");
  ASSERT_FALSE(page_shows("the tab says why", [&](const json& s) { return lists(s, "statuses", why); }).is_null())
      << shown(page());
  // The notice is painted over the tab (its background).
  EXPECT_TRUE(screen("ui_expired_2_connected_unproven", [](const velmora_test::Screenshot& shot) {
    return shot.count(0x2a3550) > 5000;
  }));
}

// The fake service's badge catalogue (version 3): uuid, name, description, and the colour of the icon placed
// in the cache for it.
struct Catalogue_Badge {
  const char* uuid;
  const char* name;
  const char* description;
  uint32_t colour;
};
constexpr Catalogue_Badge kFounder{"5d0c2f7e-9a41-4b6e-8f0d-1c2b3a4d5e6f", "Founder", "Was there when it began", 0xd4a017};
constexpr Catalogue_Badge kNightOwl{"c0ffee00-1111-4222-8333-444455556666", "Night Owl", "Talks when others sleep",
                                    0x6a3fb5};
constexpr Catalogue_Badge kTranslator{"b16b00b5-aaaa-4bbb-8ccc-dddddddddddd", "Translator",
                                      "Brought the client to another language", 0x1f9e8f};

// The catalogue's images in the program's badge cache before it starts, as its downloads leave them: the
// program fetches badge images only from https addresses the system's authorities vouch for, which no
// loopback server of a test is. The catalogue's own addresses are not served; the files are found and kept.
class VelmoraUiAccountBadges : public VelmoraUiAccount {
 protected:
  void before_velmora() override {
    VelmoraUiAccount::before_velmora();
    const fs::path cache = desktop->home() / ".cache" / "Velmora" / "Default" / "badges" / "3";
    fs::create_directories(cache);
    for (const auto* badge : {&kFounder, &kNightOwl, &kTranslator}) {
      char colour[8];
      std::snprintf(colour, sizeof colour, "#%06x", badge->colour);
      const std::string icon = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">") +
                               "<rect width=\"48\" height=\"48\" fill=\"" + colour + "\"/></svg>";
      std::ofstream(cache / badge->uuid, std::ios::binary) << icon;
      std::ofstream(cache / (std::string(badge->uuid) + "_details"), std::ios::binary) << icon;
    }
  }
  // The panel's badge of that name, or null.
  static json badge(const json& s, const Catalogue_Badge& b) {
    for (const auto& shown : entries(s, "badges"))
      if (shown["name"] == b.name) return shown;
    return nullptr;
  }
  // The names of the badges ticked to be shown, in the panel's order.
  static std::vector<std::string> ticked(const json& s) {
    std::vector<std::string> names;
    for (const auto& shown : entries(s, "badges"))
      if (shown["shown"] == true) names.push_back(shown["name"]);
    return names;
  }
  // Sets the badge's tick with a click on its box; a click is sent again only when the last one changed nothing
  // for a while (the box is off while a choice is on its way).
  bool tick(const Catalogue_Badge& b, bool wanted) {
    const std::string box = "account-badges-show-" + std::string(b.uuid);
    int clicks = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
      const json now = into_view(box);
      if (badge(now, b).is_null()) return false;
      if (badge(now, b)["shown"] == wanted) {
        count_tries("tick " + std::string(b.name), clicks);
        return true;
      }
      if (control(now, box)["disabled"] != true) {
        click(control(now, box)["box"]);
        ++clicks;
      }
      if (!page_shows(b.name, [&](const json& s) { return badge(s, b)["shown"] == wanted; }, 20s).is_null()) {
        count_tries("tick " + std::string(b.name), clicks);
        return true;
      }
    }
    count_tries("tick " + std::string(b.name), clicks);
    ADD_FAILURE() << b.name << " never became " << (wanted ? "ticked" : "unticked") << ": " << shown(page());
    return false;
  }
  // Opens the badges form with its button; false when it never opened.
  bool open_badges() {
    return !click_until("account-open-badges", "the badges form", [](const json& s) {
      return !control(s, "account-badges-code").is_null();
    }).is_null();
  }
};

// A code redeemed in the panel brings its badge, painted beside its name and description; a wrong code is
// refused with its text. The badges chosen to be shown reach the account's settings: after a restart the same
// two are ticked.
TEST_F(VelmoraUiAccountBadges, ABadgeRedeemedInThePanelIsPaintedAndTheTwoChosenAreStillChosenAfterARestart) {
  service->control({{"op", "account"}, {"uuid", kPlain.uuid}, {"badges", {kNightOwl.uuid, kTranslator.uuid}}});
  ASSERT_TRUE(signed_in_as(kPlain, "ui_badges_0_start")) << shown(page());
  ASSERT_TRUE(open_badges()) << shown(page());
  ASSERT_FALSE(page_shows("the account's two badges", [](const json& s) {
    return !badge(s, kNightOwl).is_null() && !badge(s, kTranslator).is_null();
  }).is_null());

  type_into("account-badges-code", "VELM-2027-FOUNDER");
  keys({"Return"});
  json state = page_shows("the badge redeemed and painted", [](const json& s) {
    const json founder = badge(s, kFounder);
    return lists(s, "statuses", "The badge was added to your account.") && !founder.is_null() &&
           founder["description"] == kFounder.description && founder["image"].is_object() &&
           founder["image"]["loaded"] == true;
  });
  ASSERT_FALSE(state.is_null());
  // The account never chose: its newest three are shown, oldest first.
  EXPECT_EQ(ticked(state), (std::vector<std::string>{kNightOwl.name, kTranslator.name, kFounder.name}));
  EXPECT_TRUE(screen("ui_badges_1_redeemed", [](const velmora_test::Screenshot& shot) {
    return shot.count(kFounder.colour) > 1800 && shot.count(kNightOwl.colour) > 1800 &&
           shot.count(kTranslator.colour) > 1800;
  }));

  type_into("account-badges-code", "VELM-0000-NOTHING");
  keys({"Return"});
  ASSERT_FALSE(page_shows("the wrong code refused", [](const json& s) {
    return alerts_with(s, "This badge code is not valid.");
  }).is_null());
  EXPECT_TRUE(screen("ui_badges_2_refused", [](const auto& s) { return s.count(kDanger) > 0; }));
  EXPECT_EQ(service->wait_events("badges", 1, [](const json& e) {
    return e["method"] == "redeemBadgeCode" && e["error_code"] == 110;
  }).size(), 1u);

  // None shown, then two chosen.
  for (const auto* b : {&kNightOwl, &kTranslator, &kFounder}) ASSERT_TRUE(tick(*b, false));
  ASSERT_TRUE(tick(kFounder, true));
  ASSERT_TRUE(tick(kNightOwl, true));
  ASSERT_FALSE(page_shows("the two chosen", [](const json& s) {
    return ticked(s) == std::vector<std::string>{kNightOwl.name, kFounder.name};
  }).is_null());
  EXPECT_TRUE(screen("ui_badges_3_chosen", settings_painted));

  restart_velmora();
  ASSERT_FALSE(account_panel("ui_badges_4_restarted").is_null()) << shown(page());
  ASSERT_FALSE(page_shows("still signed in", [](const json& s) { return lists(s, "statuses", "Signed in"); }).is_null());
  ASSERT_TRUE(open_badges()) << shown(page());
  ASSERT_FALSE(page_shows("the same two chosen", [](const json& s) {
    return entries(s, "badges").size() == 3 && ticked(s) == std::vector<std::string>{kNightOwl.name, kFounder.name};
  }).is_null());
  EXPECT_EQ(service->events("badge_list").size(), 1u) << "the catalogue is fetched once and then kept";
  EXPECT_TRUE(screen("ui_badges_5_restarted", [](const velmora_test::Screenshot& shot) {
    return shot.count(kFounder.colour) > 1800 && shot.count(kNightOwl.colour) > 1800;
  }));
}

TEST_F(VelmoraUiAccount, StartedWhileTheAccountServiceIsGoneTheWindowShowsTheKeptItemsOffline) {
  ASSERT_TRUE(signed_in_as(kPlain, "ui_offline_0_start")) << shown(page());
  ASSERT_FALSE(create_identity("Kept", "amy_k").is_null());
  service.reset();
  push.reset();

  restart_velmora();
  ASSERT_FALSE(account_panel("ui_offline_1_restarted").is_null()) << shown(page());
  ASSERT_FALSE(page_shows("the kept items offline", [](const json& s) {
    return lists(s, "statuses", "Offline with stored data") && names_shown(s, kPlain) &&
           identity(s, "Kept")["nickname"] == "amy_k";
  }).is_null());
  EXPECT_TRUE(screen("ui_offline_2_kept", settings_painted));
}

// The service holds identity data for the account that never verifies (its signature is no signature), and
// answers a request for new data that it still holds valid data: the panel says under the signed-in account
// that the identity could not be verified, and the program does not sign in again and again meanwhile.
// The panel's buttons stay where they were when it said "Signed in" while the lines that come later (here the end
// of the first synchronisation, held back by the service until the buttons were seen) are added: a person's
// click on one of them just then lands on it, and the step's click with it.
TEST_F(VelmoraUiAccount, TheAccountsButtonsStayWhereTheyAreWhenTheSynchronisationsLineComes) {
  ASSERT_FALSE(account_panel("ui_account_buttons_0_start").is_null()) << shown(page());
  service->fault("/synchronization", {{"hold", "first-run"}}, 1);
  sign_in(kPlain.email, kPlain.password);
  const json signed_in = page_shows("signed in, the synchronisation held", [](const json& s) {
    return lists(s, "statuses", "Signed in") && names_shown(s, kPlain) && !control(s, "account-open-avatar").is_null();
  });
  ASSERT_FALSE(signed_in.is_null());
  ASSERT_EQ(service->wait_events("held", 1, {}, 60s).size(), 1u);
  service->control({{"op", "release"}, {"name", "first-run"}});
  const json synced = page_shows("the synchronisation's line", [](const json& s) {
    return lists(s, "statuses", "Your items are synchronised.");
  });
  ASSERT_FALSE(synced.is_null());
  EXPECT_TRUE(screen("ui_account_buttons_1_synced", [](const auto&) { return true; }));
  for (const auto& c : entries(signed_in, "controls")) {
    const std::string id = c.value("id", std::string());
    if (id.rfind("account-open-", 0) != 0 && id != "account-sign-out") continue;
    EXPECT_EQ(control(synced, id)["box"], c["box"]) << id << " moved when the synchronisation's line came";
  }
}

TEST_F(VelmoraUiAccount, AnIdentityThatNeverVerifiesIsToldUnderTheSignedInAccount) {
  namespace enc = ::com::velmora::sync::encryption;
  namespace vl3cert = com::velmora3::vl3cert;
  enc::Encryption item_key;
  ASSERT_EQ(item_key.unlock(velmora_test::from_hex(service->account_state(kPlain.uuid)["key_hex"]),
                            enc::derive_login_key(kPlain.password, kPlain.email),
                            enc::derive_encryption_key(kPlain.password, kPlain.email), kPlain.uuid), 0);
  vl3cert::Public_Key user_public;
  vl3cert::Private_Key user_private;
  vl3cert::generate_key_pair(user_public, user_private);
  com::velmora::myvelmora::proto::MyVelmoraIdData record;
  record.set_user_public_key(std::string(reinterpret_cast<const char*>(user_public.key.data), 32));
  enc::Key_Record sealed{0, {}};
  std::copy(std::begin(user_private.key.data), std::end(user_private.key.data), sealed.key.begin());
  record.mutable_user_private_key()->set_encrypted_user_private_key(item_key.encrypt_key_record(sealed));
  record.set_account_creation_time(1600000000);
  record.set_my_velmora_id(std::string(1, '\1') + std::string(32, '\7'));
  record.set_public_signature(std::string(64, '\x5a') + std::string(200, '\x33'));
  service->control({{"op", "account"},
                    {"uuid", kPlain.uuid},
                    {"identity_record_hex", velmora_test::to_hex(record.SerializeAsString())},
                    {"identity", {{"still_valid", true}}}});

  ASSERT_TRUE(signed_in_as(kPlain, "ui_identity_0_start")) << shown(page());
  const std::string text = "Your identity could not be verified; it is tried again later.";
  const auto told = [&](const json& s) {
    for (const auto& line : entries(s, "statuses"))
      if (line.get<std::string>().find(text) != std::string::npos) return lists(s, "statuses", "Signed in");
    return false;
  };
  ASSERT_FALSE(page_shows("the identity not verified", told).is_null()) << shown(page());
  EXPECT_TRUE(screen("ui_identity_1_not_verified", settings_painted));
  // The sign-in, and the one the service's "still valid" answer asks for; the next waits for the back-off.
  const size_t logins = service->events("json_login").size();
  EXPECT_EQ(logins, 2u);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(service->events("json_login").size(), logins) << "signed in again without waiting";
  EXPECT_EQ(service->events("identity").size(), 1u) << "asked for new identity data again without waiting";
  EXPECT_TRUE(told(page())) << shown(page());
}

// The push service tells that the account's sign-in token was used: the window shows it until dismissed.
class VelmoraUiAccountNotices : public VelmoraUiAccount {
 protected:
  void SetUp() override {
    token_used = true;
    VelmoraUiAccount::SetUp();
  }
};

TEST_F(VelmoraUiAccountNotices, ATokenUseThePushServiceTellsIsShownUntilDismissed) {
  ASSERT_TRUE(signed_in_as(kPlain, "ui_notice_0_start")) << shown(page());
  const std::string text = "Your account's sign-in token was used to sign in somewhere.";
  const auto noticed = [&](const json& s) {
    for (const auto& line : entries(s, "statuses"))
      if (line.get<std::string>().find(text) != std::string::npos) return true;
    return false;
  };
  ASSERT_FALSE(page_shows("the token notice", noticed).is_null());
  EXPECT_TRUE(screen("ui_notice_1_token_used", settings_painted));
  ASSERT_FALSE(click_until("Dismiss", "the notice gone", [&](const json& s) { return !noticed(s); }).is_null());
}


// scripts/run.sh's demo account: the seed, the push service's notices and the addresses file written by its
// helper (scripts/demo_account.py), the program pointed at them with --sync-redirect-file (the profile holds no
// "sync_redirect.json") and the badges' pictures put in the installation's cache as run.sh does. The services run
// with the tests' CA rather than the one the helper makes for run.sh.
class VelmoraUiDemoAccount : public VelmoraUiAccountBadges {
 protected:
  void before_velmora() override {
    if (!service) start_demo_services();
    arguments = {"--sync-redirect-file=" + (demo.path() / "sync_redirect.json").string(),
                 "--account-ca-file=" + service->ca_file()};
    const auto badges = velmora_test::run_python_file(
        helper(), {"cache", (desktop->home() / ".cache" / "Velmora" / "Default").string()});
    ASSERT_EQ(badges.exit_code, 0) << badges.err;
  }
  static std::string helper() { return std::string(VELMORA_SOURCE_DIR) + "/scripts/demo_account.py"; }
  static json read_json(const fs::path& path) { return json::parse(velmora_test::read_file(path)); }
  void start_demo_services() {
    const auto made = velmora_test::run_python_file(helper(), {"services", demo.path().string(), VELMCLOUD_PB_PYTHON_DIR});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // What run.sh prints: the e-mail address, then the password.
    std::istringstream printed(made.out);
    std::getline(printed, email);
    std::getline(printed, password);
    ASSERT_FALSE(email.empty() || password.empty()) << made.out;
    velmora_test::Account_Service_Config config;
    config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
    config.accounts = read_json(demo.path() / "account.json")["accounts"];
    config.max_seconds = 540;
    service = std::make_unique<velmora_test::Account_Service_Process>(config);
    desktop->spare(service->server().pid());
    json push_config = read_json(demo.path() / "push.json");
    push_config["cert"] = velmora_test::test_pki().leaf.cert;
    push_config["key"] = velmora_test::test_pki().leaf.key;
    push = std::make_unique<velmora_test::Tool_Server_Process>("push_service/push_service.py", push_config, 540);
    desktop->spare(push->pid());
    const auto addresses = velmora_test::run_python_file(
        helper(), {"addresses", demo.path().string(), std::to_string(service->port()), std::to_string(push->port())});
    ASSERT_EQ(addresses.exit_code, 0) << addresses.err;
  }
  bool demo_signed_in(const std::string& shot) {
    if (account_panel(shot).is_null()) return false;
    sign_in(email, password);
    return !page_shows("signed in to the demo account", [&](const json& s) {
      return lists(s, "statuses", "Signed in") && entries(s, "accountNames") == json::array({"demo", email});
    }).is_null();
  }

  velmora_test::Temp_Dir demo;   // what the helper wrote
  std::string email, password;   // what it printed
};

TEST_F(VelmoraUiDemoAccount, RunShsDemoAccountSignsInWithItsBadgesAndAvatarAndABookmarkOfOneShowsInTheOther) {
  ASSERT_FALSE(fs::exists(desktop->home() / ".config" / "Velmora" / "Default" / "sync_redirect.json"));
  ASSERT_TRUE(demo_signed_in("demo_account_a_0_start")) << shown(page());
  // The account's two badges, painted.
  ASSERT_TRUE(open_badges()) << shown(page());
  ASSERT_FALSE(page_shows("the demo account's badges", [](const json& s) {
    for (const auto* b : {&kFounder, &kNightOwl}) {
      const json shown = badge(s, *b);
      if (shown.is_null() || !shown["image"].is_object() || shown["image"]["loaded"] != true) return false;
    }
    return entries(s, "badges").size() == 2;
  }).is_null());
  EXPECT_TRUE(screen("demo_account_a_1_badges", [](const velmora_test::Screenshot& shot) {
    return shot.count(kFounder.colour) > 800 && shot.count(kNightOwl.colour) > 800;
  }));

  // The second installation signs in to it too; a bookmark made in the first shows there within seconds.
  swap_with(other);
  start_velmora({});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(demo_signed_in("demo_account_b_0_start")) << shown(page());
  // The account's avatar, signed by the service for the identity A's first sign-in made, shows in B's panel.
  ASSERT_FALSE(click_until("account-open-avatar", "the account's avatar", [](const json& s) {
    return !lists(s, "notes", "No avatar") && !control(s, "account-avatar-delete").is_null();
  }).is_null()) << shown(page());
  EXPECT_TRUE(screen("demo_account_b_1_avatar", [](const velmora_test::Screenshot& shot) {
    return shot.count(0xe07020) > 2000;
  }));
  ASSERT_FALSE(bookmarks_shown("B's bookmarks page", [](const json& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  swap_with(other);
  ASSERT_FALSE(bookmarks_shown("A's bookmarks page", [](const json& s) { return !control(s, "bookmarks-new-folder").is_null(); })
                   .is_null());
  ASSERT_TRUE(add_bookmark_folder("Demo"));
  ASSERT_TRUE(add_bookmark("Demo", "127.0.0.1:9987", "Demo server", "amy_d", "Lobby"));
  swap_with(other);
  const auto arrived = std::chrono::steady_clock::now();
  ASSERT_FALSE(page_shows("A's bookmark in B", [](const json& s) { return !control(s, "Connect to Demo server").is_null(); })
                   .is_null());
  EXPECT_LT(std::chrono::steady_clock::now() - arrived, 30s) << "the bookmark took long to arrive";
  EXPECT_TRUE(screen("demo_account_b_2_bookmark_arrived", settings_painted));
}

// run.sh's demo account on run.sh's voice server (the test voice server with scripts/demo_server.json, whose
// clients see each other): signed in, the person connects and the account is proved, with the demo account's
// creation time, and the other people on the server see the badges she shows and her avatar. They are clients
// of the voice library in this process, which trusts the test root as the program is told to.
class VelmoraUiDemoAccountOnServer : public On_Voice_Server<VelmoraUiDemoAccount> {
 protected:
  velmora_test::Voice_Server_Process::Options server_options() override {
    auto options = small_tree_server(540);
    std::ifstream in(fs::path(VELMORA_SOURCE_DIR) / "scripts" / "demo_server.json");
    options.config = json::parse(in);
    return options;
  }
  void TearDown() override {
    if (library) host_finish();
    On_Voice_Server<VelmoraUiDemoAccount>::TearDown();
  }
  // Another client connected to the server under `nickname`, once its connection is established.
  uint64_t other_client(const std::string& nickname) {
    if (!library) {
      library = host_init(1) == 0;
      EXPECT_TRUE(library);
      EXPECT_EQ(host_set_config("trust_root_key", kRootPublicHex), 0u);
    }
    uint64_t id = 0;
    EXPECT_EQ(host_connect(server->port(), nickname.c_str(), &id), 0u);
    EXPECT_TRUE(eventually([&] { return host_status(id) == com::velmora::STATUS_CONNECTION_ESTABLISHED; }, 60s)) << nickname << " never got in";
    return id;
  }
  // What the client `by` knows of amy's text property `property` ("<not known>" while it knows no amy).
  static std::string seen_of_amy(uint64_t by, const char* property) {
    char text[4096] = {};
    return host_client_text(by, "amy", property, text, sizeof text) == 0 ? std::string(text) : "<not known>";
  }

  bool library = false;
};

TEST_F(VelmoraUiDemoAccountOnServer, SignedInToTheDemoAccountTheWindowConnectsProvingItAndOthersSeeItsBadgesAndAvatar) {
  ASSERT_TRUE(demo_signed_in("demo_connect_0_start")) << shown(page());
  ASSERT_EQ(service->wait_events("identity", 1, [](const json& e) { return e["method"] == "setNewUserPublicKey"; })
                .size(), 1u);
  ASSERT_EQ(service->wait_events("json_login", 2).size(), 2u);
  const uint64_t bea = other_client("Bea");
  ASSERT_NO_FATAL_FAILURE(connect_from_the_tab_row("the demo server's tree, signed in"));
  EXPECT_EQ(expect_proven("signed in to the demo account"), 1735689600u) << "the demo account's creation time";
  // Bea sees the badges amy shows and her avatar, as the server announces them; Cleo, who comes later, sees them
  // in amy's entry.
  const std::string shown_badges = std::string(kFounder.uuid) + "," + kNightOwl.uuid;
  const std::string avatar = "2,https://avatars.velmora.test/demo/online.png";  // online, the demo's image
  EXPECT_TRUE(eventually([&] { return seen_of_amy(bea, "client_signed_badges") == shown_badges; }, 30s))
      << seen_of_amy(bea, "client_signed_badges") << "; the server got " << json(server->events("updatemyvldata")).dump();
  EXPECT_TRUE(eventually([&] { return seen_of_amy(bea, "client_myvelmora_avatar") == avatar; }, 30s))
      << seen_of_amy(bea, "client_myvelmora_avatar");
  const uint64_t cleo = other_client("Cleo");
  EXPECT_EQ(seen_of_amy(cleo, "client_signed_badges"), shown_badges);
  EXPECT_EQ(seen_of_amy(cleo, "client_myvelmora_avatar"), avatar);
}

// run.sh --second's road: two installations sign in to the demo account and connect to run.sh's voice server. In
// each window the other installation's row, and the own one, shows the account's avatar and the two badges it
// shows, painted. The second installation's own first-start identity gave way to the account's default at its
// sign-in: its window says so, the two "Default" identities told apart by their ids as its settings list them.
TEST_F(VelmoraUiDemoAccountOnServer, TwoInstallationsOfTheDemoAccountOnItsServerSeeEachOthersAvatarAndBadges) {
  ASSERT_TRUE(demo_signed_in("demo_two_a_0_start")) << shown(page());
  ASSERT_EQ(service->wait_events("identity", 1, [](const json& e) { return e["method"] == "setNewUserPublicKey"; })
                .size(), 1u);
  ASSERT_EQ(service->wait_events("json_login", 2).size(), 2u);
  ASSERT_NO_FATAL_FAILURE(connect_from_the_tab_row("A on the demo server", "amy"));

  swap_with(other);
  start_velmora(program_environment());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(demo_signed_in("demo_two_b_0_start")) << shown(page());
  // B's settings list the account's "Default" and its own, told apart; the window says which one it uses now
  // (the account's took the place of B's own at the join, or once the two defaults met).
  const auto told = [](const json& s) {
    const auto& listed = entries(s, "identities");
    if (listed.size() != 2 || listed[0]["name"] != "Default" || listed[1]["name"] != "Default") return false;
    std::string now_used, given_way;
    for (const auto& i : listed) (i["isDefault"] == true ? now_used : given_way) = i["id"].get<std::string>();
    return !now_used.empty() && !given_way.empty() && now_used != given_way &&
           alerts_or_statuses_with(s, "default identity \"Default (" + now_used + ")\"") &&
           alerts_or_statuses_with(s, "no longer this installation's \"Default (" + given_way + ")\"");
  };
  EXPECT_FALSE(page_shows("B saying which default identity it uses now", told, kArrival).is_null())
      << "identities " << entries(page(), "identities").dump();
  EXPECT_TRUE(screen("demo_two_b_1_default_changed", settings_painted));
  ASSERT_NO_FATAL_FAILURE(connect_from_the_tab_row("B on the demo server", "bea"));

  // The row of `who`: its avatar and both badges painted, each badge large enough to be told apart (not a dot) and
  // named by its tooltip.
  const auto pictured = [](const std::string& who) {
    return [who](const json& s) {
      const json r = row(s, "client", who);
      if (r.is_null() || !r["avatar"].is_object() || r["avatar"]["loaded"] != true) return false;
      const auto& badges = r["badges"];
      const auto named = [](const json& b) {
        return b["title"] == kFounder.name || b["title"] == kNightOwl.name;
      };
      return badges.is_array() && badges.size() == 2 &&
             std::all_of(badges.begin(), badges.end(), [&](const json& b) {
               return b["loaded"] == true && named(b) && b["box"][2].get<int>() >= 18;
             }) &&
             r["badgeNames"].get<std::string>().find(kFounder.name) != std::string::npos &&
             r["badgeNames"].get<std::string>().find(kNightOwl.name) != std::string::npos;
    };
  };
  for (const char* window : {"B", "A"}) {
    const std::string own = std::string(window) == "A" ? "amy" : "bea";
    const std::string others = std::string(window) == "A" ? "bea" : "amy";
    EXPECT_FALSE(page_shows(others + "'s avatar and badges in " + window + "'s window", pictured(others)).is_null())
        << json(row(page(), "client", others)).dump();
    EXPECT_FALSE(page_shows(std::string("the own row's in ") + window + "'s window", pictured(own)).is_null())
        << json(row(page(), "client", own)).dump();
    EXPECT_TRUE(screen(std::string("demo_two_") + (std::string(window) == "A" ? "a" : "b") + "_2_rows", [](const auto& shot) {
      return shot.count(0xe07020) > 100 && shot.count(kFounder.colour) > 100 && shot.count(kNightOwl.colour) > 100;
    }));
    swap_with(other);
  }
}

}  // namespace
