// The identity domain through the binding object on the fake engine, with identities the voice library made
// and its real level search: jobs that reach their level step by step, refusals, aborts at any moment, an
// identity edited meanwhile, the quiet stop; the import from files the fake file dialog hands over, checked
// in the voice library's log (a recording sink) and never showing an identity's text in a log.
#include <fstream>
#include <random>
#include <thread>

#include "api/mock/in_memory_account_side.h"
#include "api/identity_import.h"
#include "api/vl_binding_browser_identity.h"
#include "api/tests/identity_test_support.h"
#include "binding/tests/binding_test_support.h"
#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
using com::velmora::client::ui::AccountIdentity;
using com::velmora::client::ui::InMemoryAccountSide;
using com::velmora::client::ui::kMaxIdentityFileSize;

// The library allocates the text it returns, so it is copied into a string before freeMemory
// releases it. A text the library refuses gives an empty string.
std::string uniqueIdOf(const std::string& identity) {
  char* text = nullptr;
  if (vl3client_identityToUniqueIdentifier(identity.c_str(), &text) != 0) return "";
  std::string uid = text;
  freeMemory(text);
  return uid;
}

// The account side of a signed-in user with synchronisation on: new identities go to the account's store.
class Synchronised_Account : public InMemoryAccountSide {
 public:
  // With the plain in-memory account an imported identity ends up in storage 0. With 1 the page
  // sees it as "is_remote".
  int32_t storageForNewItems() override { return 1; }
};

// Each test starts with one window and one default identity, "u1", in an in-memory account that
// the test can also read and change directly, past the binding. Targets are built from `level`, so
// the tests do not depend on the level a freshly made identity happens to have.
class Identity_Domain : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    account = std::make_shared<InMemoryAccountSide>();
    binding()->setAccountSide(account);
    identity = newIdentity();
    level = levelOf(identity);
    // The case with target 1 in CallsThatSearchNothingAnswerAtOnce relies on this: it is refused
    // as already reached only if the identity has at least level 1.
    ASSERT_GT(level, 0);
    AccountIdentity stored;
    stored.uuid = "u1";
    stored.name = "Main";
    stored.nickname = "amy";
    stored.isDefault = true;
    stored.identityData = identity;
    account->setIdentities({stored});
  }

  // Sends the call with a fresh callback id last and returns the id without waiting for an answer.
  int32_t send(const std::string& method, std::function<void(cef::List_Value&)> arguments = nullptr) {
    const int32_t id = ++next_id;
    call(main, "VLClient." + method, [&](cef::List_Value& list) {
      if (arguments) arguments(list);
      // The index is the list's size, so the id lands right behind the arguments, which must be
      // filled in first. For improve() the uuid is at 0, the target at 1 and the id at 2; for a
      // call without arguments the id is at 0.
      list.set_int(list.size(), id);
    });
    return id;
  }
  int32_t improve(const std::string& uuid, int32_t target) {
    return send("improveIdentity", [&](cef::List_Value& l) {
      l.set_string(0, uuid);
      l.set_int(1, target);
    });
  }
  // The first answer's code, or -1 when none came.
  int64_t code(int32_t id) { return answered(id) ? static_cast<int64_t>(answers(id)[0]->get_int(2)) : -1; }
  std::string improving() {
    auto answer = ask(main, "getIdentityImproving");
    // An empty string is the real answer for "no job runs", so a missing answer needs a text of
    // its own or it would pass for an idle binding.
    return answer ? answer->get_string(2) : "no answer";
  }
  // The levels reported for this identity since the test began, in order of arrival. Steps of
  // earlier jobs stay in the list, so a non-empty result proves a running job only for the first
  // job of a test.
  std::vector<int32_t> progress(const std::string& uuid) {
    std::vector<int32_t> levels;
    for (auto& e : renderer->events(com::velmora::client::ui::VLBindingBrowserIdentity::kProgressEvent)) {
      if (e.arguments->get_string(1) == uuid) levels.push_back(e.arguments->get_int(2));
    }
    return levels;
  }
  size_t changes() {
    return renderer->events(com::velmora::client::ui::VLBindingBrowserIdentity::kIdentitiesChangedEvent).size();
  }
  // Where the answer with this id stands among every answer the page got.
  size_t answerPosition(int32_t id) {
    // Index 0 of an answer is the callback id. An id that was never answered gets the position
    // behind the last answer, so callers wait for both answers with code() before they compare
    // positions.
    const auto all = renderer->messages("vlclient_callback");
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].arguments->get_int(0) == id) return i;
    }
    return all.size();
  }
  bool wrote() {
    for (const auto& line : account->calls()) {
      // rfind with start 0 can match only at the very beginning, which makes this a prefix test:
      // whatever the entry holds after the method's name does not matter.
      if (line.rfind("updateIdentity", 0) == 0) return true;
    }
    return false;
  }

  cef::Ref_Ptr<RootWindow> main;
  std::shared_ptr<InMemoryAccountSide> account;
  std::string identity;
  int32_t level = 0;
  int32_t next_id = 100000;   // far from the ids ask() takes
};

TEST_F(Identity_Domain, AJobReachesItsTargetStepByStepAndStoresTheIdentity) {
  const int32_t target = level + 3;
  const int32_t id = improve("u1", target);
  ASSERT_EQ(code(id), 0);
  // One event is due for each level on the way, the target included: from level 8 to target 11 the
  // page must get 9, 10 and 11.
  EXPECT_EQ(progress("u1"), (std::vector<int32_t>{level + 1, level + 2, level + 3}));
  const AccountIdentity stored = account->getIdentity("u1");
  // At least the target, not exactly: the counter that satisfies a level may satisfy a higher one
  // too.
  EXPECT_GE(levelOf(stored.identityData), target);
  EXPECT_EQ(uniqueIdOf(stored.identityData), uniqueIdOf(identity));   // the same key, a new counter
  EXPECT_EQ(stored.name, "Main");
  EXPECT_TRUE(stored.isDefault);
  // The library's own search from the start text to the target finds the same identity.
  char* direct = nullptr;
  ASSERT_EQ(vl3client_improveIdentity(identity.c_str(), target, &direct), 0u);
  // Equal texts mean that stopping at each level on the way does not change where the search ends:
  // the steps neither skip a fitting counter nor run past it.
  EXPECT_EQ(stored.identityData, direct);
  freeMemory(direct);

  // Three progress steps but a single change event: the page is told of a new identity list once
  // for the whole job, not for each level.
  ASSERT_EQ(changes(), 1u);
  auto list = renderer->events("identitiesChangedEvent")[0].arguments->get_list(1);
  ASSERT_EQ(list->size(), 1u);
  auto item = list->get_dictionary(0);
  EXPECT_EQ(item->get_string("uuid"), "u1");
  EXPECT_EQ(item->get_string("unique_id"), uniqueIdOf(identity));
  EXPECT_GE(item->get_int("quality"), target);
  EXPECT_TRUE(item->get_bool("is_default"));
  EXPECT_FALSE(item->get_bool("is_remote"));
  EXPECT_EQ(improving(), "");
  // Its new level, asked afterwards.
  auto quality = ask(main, "getIdentityQuality", [](cef::List_Value& l) { l.set_string(0, "u1"); });
  ASSERT_TRUE(quality);
  EXPECT_EQ(quality->get_int(2), 0);
  EXPECT_EQ(quality->get_int(3), levelOf(stored.identityData));
}

TEST_F(Identity_Domain, CallsThatSearchNothingAnswerAtOnce) {
  // This identity can be found by its uuid but its text cannot be read. It must answer 519, just
  // as an unknown uuid does.
  AccountIdentity broken;
  broken.uuid = "broken";
  broken.identityData = "not an identity";
  auto all = account->getIdentities();
  all.push_back(broken);
  account->setIdentities(all);
  struct Case {
    const char* name;
    std::string uuid;
    int32_t target;
    int64_t code;
  };
  // A target at or below the present level answers 3, and a negative one counts as such a target
  // rather than as a bad argument. Anything that gives no readable identity answers 519.
  const Case cases[] = {
      {"the identity has the level", "u1", level, 3},
      {"a target below it", "u1", 1, 3},
      {"a negative target", "u1", -5, 3},
      {"a uuid no identity has", "nobody", level + 1, 519},
      {"an empty uuid", "", level + 1, 519},
      {"a text the library cannot read", "broken", level + 1, 519},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(improve(c.uuid, c.target)), c.code) << c.name;
    // Checked after each case, since a job left running would make the next call fail with the
    // code for a busy binding instead of its own.
    EXPECT_EQ(improving(), "") << c.name;
  }
  EXPECT_TRUE(progress("u1").empty());
  EXPECT_FALSE(wrote());
  EXPECT_EQ(changes(), 0u);

  struct Quality {
    std::string uuid;
    int32_t code;
    int32_t level;
  };
  // A failed query still carries a level, 0, next to its code.
  for (const auto& q : {Quality{"u1", 0, level}, Quality{"nobody", 519, 0}, Quality{"broken", 519, 0}}) {
    auto answer = ask(main, "getIdentityQuality", [&](cef::List_Value& l) { l.set_string(0, q.uuid); });
    ASSERT_TRUE(answer) << q.uuid;
    EXPECT_EQ(answer->get_int(2), q.code) << q.uuid;
    EXPECT_EQ(answer->get_int(3), q.level) << q.uuid;
  }
  // An abort without a job.
  EXPECT_EQ(code(send("abortImproveIdentity")), 0);
  EXPECT_EQ(account->getIdentity("u1").identityData, identity);
}

TEST_F(Identity_Domain, AnAbortedJobAnswersFirstAndKeepsTheLevelItReached) {
  const int32_t id = improve("u1", level + 60);   // out of reach
  // Waiting for the first step makes sure the job has gained something that the abort can keep.
  ASSERT_TRUE(wait([&] { return !progress("u1").empty(); }));
  EXPECT_EQ(improving(), "u1");
  // A second job meanwhile is refused; the first runs on.
  EXPECT_EQ(code(improve("u1", level + 2)), 1796);
  EXPECT_EQ(improving(), "u1");
  EXPECT_TRUE(answers(id).empty());

  const int32_t abort = send("abortImproveIdentity");
  // An aborted job answers 0 although its target was not reached: what it found so far counts as a
  // result and is stored.
  ASSERT_EQ(code(id), 0);
  ASSERT_EQ(code(abort), 0);
  EXPECT_LT(answerPosition(id), answerPosition(abort));
  // Read after the job's answer, when no further step can be on its way.
  const auto steps = progress("u1");
  const int32_t stored = levelOf(account->getIdentity("u1").identityData);
  // The stored level may be above the last one reported but never below it, or the page would have
  // been shown progress that was then lost.
  EXPECT_GE(stored, steps.back());
  EXPECT_LT(stored, level + 60);
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(improving(), "");
}

TEST_F(Identity_Domain, AnIdentityChangedMeanwhileKeepsItsChange) {
  const int32_t id = improve("u1", level + 60);
  ASSERT_TRUE(wait([&] { return !progress("u1").empty(); }));
  AccountIdentity edited = account->getIdentity("u1");
  edited.identityData = newIdentity();
  // The edit goes straight to the account while the job still works from the old text. Storing the
  // job's result now would overwrite the new identity with the old key.
  ASSERT_TRUE(account->updateIdentity(edited));
  const int32_t abort = send("abortImproveIdentity");
  // The job reports that it could not store its result, while the abort itself still succeeds with
  // 0.
  EXPECT_EQ(code(id), 1);
  EXPECT_EQ(code(abort), 0);
  EXPECT_EQ(account->getIdentity("u1").identityData, edited.identityData);
  EXPECT_EQ(changes(), 0u);

  // One removed meanwhile, and a store that refuses the write: 1 as well.
  const int32_t gone = improve("u1", level + 60);
  // progress() already holds the steps of the first job and would be true at once, so the wait
  // asks which identity is being improved instead.
  ASSERT_TRUE(wait([&] { return improving() == "u1"; }));
  account->setIdentities({});
  send("abortImproveIdentity");
  EXPECT_EQ(code(gone), 1);
  AccountIdentity back;
  back.uuid = "u1";
  back.identityData = identity;
  account->setIdentities({back});
  account->failIdentityWrites(true);
  const int32_t refused = improve("u1", level + 60);
  ASSERT_TRUE(wait([&] { return improving() == "u1"; }));
  send("abortImproveIdentity");
  EXPECT_EQ(code(refused), 1);
  // None of the three jobs stored anything, so none may announce a change.
  EXPECT_EQ(changes(), 0u);
}

TEST_F(Identity_Domain, AbortsAtAnyMomentEachEndTheirJobWithOneAnswer) {
  // The fixed seed gives the same pauses on every run. They range from 0 to 3000 microseconds, so
  // the 200 rounds sleep 0.6 seconds at most, and an abort may come before the job's first step as
  // well as in the middle of its search.
  std::mt19937 random(51);
  std::uniform_int_distribution<int> pause(0, 3000);
  for (int round = 0; round < 200; ++round) {
    const int32_t id = improve("u1", level + 60);
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    const int32_t abort = send("abortImproveIdentity");
    // The watchdog: a job that missed its stop would never answer.
    ASSERT_EQ(code(id), 0) << "round " << round;
    ASSERT_EQ(code(abort), 0) << "round " << round;
    // Counted once the abort has answered too, so a second answer sent for the job before that one
    // would show up here.
    ASSERT_EQ(answers(id).size(), 1u) << "round " << round;
    ASSERT_LT(answerPosition(id), answerPosition(abort)) << "round " << round;
  }
  EXPECT_EQ(improving(), "");
  // Each round starts from what the one before stored. After all of them the key must still be the
  // original; only the counter may have moved.
  EXPECT_EQ(uniqueIdOf(account->getIdentity("u1").identityData), uniqueIdOf(identity));
}

TEST_F(Identity_Domain, AQuietStopLeavesThePageUnanswered) {
  const int32_t id = improve("u1", level + 60);
  ASSERT_TRUE(wait([&] { return !progress("u1").empty(); }));
  // Unlike abortImproveIdentity, which answers the job and stores the level reached, this stop
  // drops both the answer and the gain.
  binding()->stopImprovement(true);
  // Answers travel in order: one given after the stop arrives after anything the job could have sent.
  EXPECT_EQ(improving(), "");
  EXPECT_TRUE(answers(id).empty());
  EXPECT_FALSE(wrote());
  EXPECT_EQ(account->getIdentity("u1").identityData, identity);
}

TEST_F(Identity_Domain, TheExportAnswersAnEmptyMapAndLogsTheUuids) {
  auto answer = ask(main, "exportIdentities", [](cef::List_Value& l) {
    l.set_string(0, "unused");
    auto uuids = cef::List_Value::create();
    uuids->set_string(0, "u1");
    uuids->set_string(1, "u2");
    l.set_list(1, uuids);
  });
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind(2), cef::Value_Kind::Dictionary);
  EXPECT_TRUE(answer->get_dictionary(2)->empty());
  // The account has no identity "u2", yet its uuid is logged: the log shows the uuids as the page
  // sent them.
  EXPECT_TRUE(log->contains("exporting identity for identity item uuid: u2"));
  EXPECT_EQ(account->getIdentity("u1").identityData, identity);
}

// ---- the import ----

class Identity_Import_Domain : public Identity_Domain {
 protected:
  // A file of the temporary folder with this text.
  std::string file(const std::string& name, const std::string& text) {
    const fs::path path = folder.path() / name;
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before any import opens it. Binary mode keeps the CRLF case's line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // The id becomes the identity's name: section("Alpha", a) is expected to add "Alpha" with the
  // nickname "Alpha_nick". The text stands in quotes here, while the CRLF case writes it without
  // them, so both forms are covered.
  std::string section(const std::string& name, const std::string& text) {
    return "[Identity]\nid=" + name + "\nidentity=\"" + text + "\"\nnickname=" + name + "_nick\n";
  }
  cef::Ref_Ptr<fake::Fake_Browser> browser() { return engine->browser(main->GetBrowser()->identifier()); }
  // Imports with the dialog answered by these paths; the answer's code and uuids.
  std::pair<int64_t, std::vector<std::string>> import(std::vector<std::string> paths) {
    // Dismissed dialogs stay in the list, so the count is taken before the call; otherwise the
    // wait could end on the dialog of an earlier import.
    const size_t dialogs = browser()->file_dialogs().size();
    const int32_t id = send("importIdentities");
    if (!wait([&] { return browser()->file_dialogs().size() > dialogs; })) return {-1, {}};
    // The import answers only after its dialog is closed, so this must come before the wait for
    // the answer. An empty list of paths stands for a dialog closed without a choice.
    EXPECT_TRUE(browser()->dismiss_file_dialog(std::move(paths)));
    if (!answered(id)) return {-1, {}};
    auto answer = answers(id)[0];
    std::vector<std::string> uuids;
    auto list = answer->get_list(3);
    for (size_t i = 0; list && i < list->size(); ++i) uuids.push_back(list->get_string(i));
    return {answer->get_int(2), uuids};
  }
  std::vector<std::string> importLog() { return sink.messages(5, "Identity Import"); }

  velmora_test::Recording_Sink sink;
  velmora_test::Temp_Dir folder;
};

TEST_F(Identity_Import_Domain, TheDialogAsksForOneIniFile) {
  // Choosing nothing is no error: the code is 0, without uuids, log lines or a change event.
  const auto [answer, uuids] = import({});
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(uuids.empty());
  const auto dialogs = browser()->file_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].mode, cef::File_Dialog_Mode::Open);
  EXPECT_EQ(dialogs[0].title, "Import identities");
  EXPECT_EQ(dialogs[0].default_path, "");
  EXPECT_EQ(dialogs[0].accept_filters, (std::vector<std::string>{".ini"}));
  EXPECT_TRUE(importLog().empty());
  EXPECT_EQ(changes(), 0u);
}

TEST_F(Identity_Import_Domain, FilesAddTheirReadableNewIdentities) {
  const std::string a = newIdentity();
  const std::string b = newIdentity();
  const std::string c = newIdentity();
  std::string big = section("Big", newIdentity());
  // A valid section padded with line breaks to one byte above the limit, so its size is the only
  // reason to refuse it.
  big.resize(kMaxIdentityFileSize + 1, '\n');
  std::string random_bytes(4096, '\0');
  std::mt19937 random(7);
  for (auto& byte : random_bytes) byte = static_cast<char>(random());
  const std::string good = section("Alpha", a) + "\n" + section("Beta", b);
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> names;   // of the identities added
    std::vector<std::string> lines;   // of the voice library's log
  };
  // The order matters: "again.ini" adds nothing only because "good.ini" was imported just before.
  // The truncated file keeps 40 characters, 28 of them up to and including the opening quote,
  // which leaves 12 characters of the identity and no closing quote. Files that add nothing still
  // answer 0.
  const Case cases[] = {
      {"two sections", file("good.ini", good), {"Alpha", "Beta"},
       {"Successfully added identity with name: Alpha, nickname: Alpha_nick, phonetic nickname: ",
        "Successfully added identity with name: Beta, nickname: Beta_nick, phonetic nickname: "}},
      {"the same file again", file("again.ini", good), {},
       {"Failed to add identity with name: Alpha, nickname: Alpha_nick, phonetic nickname: ",
        "Failed to add identity with name: Beta, nickname: Beta_nick, phonetic nickname: "}},
      {"CRLF lines", file("crlf.ini", "[Identity]\r\nid=Crlf\r\nidentity=" + c + "\r\n\r\n"), {"Crlf"},
       {"Successfully added identity with name: Crlf, nickname: , phonetic nickname: "}},
      {"cut short in its identity", file("truncated.ini", section("Cut", newIdentity()).substr(0, 40)), {}, {}},
      {"only a nickname", file("nickname.ini", "[Identity]\nnickname=Solo\n"), {}, {}},
      {"larger than 1 MiB", file("big.ini", big), {}, {}},
      {"no identity file", file("random.bin", random_bytes), {}, {}},
      {"a folder", folder.path().string(), {}, {}},
      {"no file", (folder.path() / "missing.ini").string(), {}, {}},
  };
  for (const auto& k : cases) {
    // Leaves only this case's lines for the comparison with `lines` below.
    sink.clear();
    const auto before = account->getIdentities().size();
    const auto [answer, uuids] = import({k.path});
    EXPECT_EQ(answer, 0) << k.name;
    const auto all = account->getIdentities();
    ASSERT_EQ(all.size(), before + k.names.size()) << k.name;
    // Has to stop the test on a mismatch, because the loop below uses the index of a uuid to read
    // `names`.
    ASSERT_EQ(uuids.size(), k.names.size()) << k.name;
    for (size_t i = 0; i < uuids.size(); ++i) {
      const auto added = account->getIdentity(uuids[i]);
      EXPECT_EQ(added.name, k.names[i]) << k.name;
      EXPECT_EQ(added.storage, 0) << k.name;
      EXPECT_GT(levelOf(added.identityData), 0) << k.name;
    }
    EXPECT_EQ(importLog(), k.lines) << k.name;
  }
  // Index 0 is the fixture's own "u1", so index 1 is "Alpha", the first one imported. Its text
  // must arrive unchanged.
  EXPECT_EQ(account->getIdentity(account->getIdentities()[1].uuid).identityData, a);
  EXPECT_TRUE(log->contains("identity not valid"));
  EXPECT_TRUE(log->contains("larger than 1 MiB"));
  EXPECT_TRUE(log->contains("path: " + (folder.path() / "missing.ini").string()));
  // The pages heard of the two imports that added identities.
  EXPECT_EQ(changes(), 2u);

  // No identity's text reaches a log: neither the voice library's nor the application's.
  if (auto logger = com::velmora::client::ui::AppLogger()) logger->flush();
  for (const auto& secret : {a, b, c, identity}) {
    // The last 24 characters are enough to recognise an identity, so a line that holds only the
    // end of the text is found too. The text must be at least that long, or substr throws.
    const std::string part = secret.substr(secret.size() - 24);
    for (const auto& entry : sink.snapshot()) EXPECT_EQ(entry.fullLine.find(part), std::string::npos);
    for (const auto& line : velmora_test::client_log_lines(home.logs())) EXPECT_EQ(line.find(part), std::string::npos);
  }
}

TEST_F(Identity_Import_Domain, ASynchronisedAccountTakesEveryImportedIdentity) {
  auto synchronised = std::make_shared<Synchronised_Account>();
  // Replaces the fixture's account before the import, so "u1" is not in the list the page gets and
  // the two new identities are all it holds.
  binding()->setAccountSide(synchronised);
  const auto [answer, uuids] =
      import({file("two.ini", section("One", newIdentity()) + "\n" + section("Two", newIdentity()))});
  EXPECT_EQ(answer, 0);
  ASSERT_EQ(uuids.size(), 2u);
  for (const auto& uuid : uuids) EXPECT_EQ(synchronised->getIdentity(uuid).storage, 1) << uuid;
  auto list = renderer->events("identitiesChangedEvent").back().arguments->get_list(1);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE(list->get_dictionary(0)->get_bool("is_remote"));
}

}  // namespace
}  // namespace binding_test
