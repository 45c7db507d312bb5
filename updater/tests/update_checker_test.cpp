// The update checker on a clock the test moves, against the test HTTPS service: when it asks, which patch it
// asks for, what it keeps, and which state it announces.
#include "updater/update_checker.h"

#include <atomic>
#include "https_service_process.h"
#include "updater/installation_lock.h"
#include "updater/mock/hand_update_timer.h"
#include "updater/patch_summary.h"
#include "updater/update_outcome.h"
#include "updater_test_support.h"

namespace {

using namespace updater_test;
using velmora_test::Https_Service_Process;
using velmora_test::Service_Config;
using Hand_Clock = up::mock::Hand_Update_Clock;

constexpr uint64_t kBuild = 1000;
const std::string kInfo = "/up/linux/x64/latest/info.json";
const std::string kDifferential = "/up/linux/x64/latest/1000-2000.patch";
const std::string kFull = "/up/linux/x64/latest/0-2000.patch";

class Update_Checker_Test : public ::testing::Test {
protected:
    void SetUp() override {
        trust_test_root();
        settings.ca_file = velmora_test::test_pki().ca_file;
        write_text(installation.path() / "velmora", "the program");
        valid_patch = read_bytes(write_patch(work.path() / "valid.patch",
                                             summary_of({{"velmora", 0755, bytes_of("the program"), bytes_of("the program")}}), {}));
        // Signed, but for files this installation does not have.
        unfitting_patch = read_bytes(write_patch(work.path() / "unfitting.patch",
                                                 summary_of({{"velmora", 0755, bytes_of("another"), bytes_of("newer")}}), {}));
    }
    void TearDown() override { checker.reset(); }

    // The service with these routes, and "update_server.json" pointing at it.
    void serve(nlohmann::json routes) {
        Service_Config service_config;
        service_config.routes = std::move(routes);
        service = std::make_unique<Https_Service_Process>(service_config);
        write_text(config.path() / "update_server.json",
                   nlohmann::json{{"host", "127.0.0.1:" + std::to_string(service->port())}, {"path", "/up/"}}.dump());
    }
    static nlohmann::json body(const Bytes& bytes) {
        return {{"status", 200}, {"body", {{"hex", velmora_test::to_hex(bytes.data(), bytes.size())}}}};
    }
    static nlohmann::json info(const std::string& text) { return {{"status", 200}, {"body", text}}; }

    void start() {
        up::Update_Checker_Options options;
        options.downloads = settings;
        options.timer = clock->factory();
        checker = std::make_unique<up::Update_Checker>("latest", kBuild, installation.path(), config.path(),
                                                       [this] {
                                                           announced.push_back(checker ? checker->state() : up::Update_State::idle);
                                                           ++announcements;
                                                       },
                                                       options);
        ASSERT_EQ(clock->pending(0), std::optional<Hand_Clock::Clock::duration>(30s));
    }
    // Fires short waits (polls) until `done`, or until the checker sleeps for an hour; bounded.
    bool run_until(const std::function<bool()>& done) {
        for (int step = 0; step < 3000; ++step) {
            if (done()) return true;
            const auto delay = clock->pending(0);
            if (!delay || *delay >= 3600s) return done();
            clock->fire();
            std::this_thread::sleep_for(5ms);   // lets the service answer meanwhile
        }
        return done();
    }
    // The checker sleeps for an hour (and nothing else is due).
    bool sleeping() {
        const auto delay = clock->pending(0);
        return delay && *delay == 3600s;
    }
    std::vector<std::string> asked() const { return service ? service->paths() : std::vector<std::string>(); }

    velmora_test::Temp_Dir work, installation, config;
    Private_Tmpdir tmp;   // made after the folders above, which stay in the usual one
    up::Download_Settings settings;
    std::shared_ptr<Hand_Clock> clock = std::make_shared<Hand_Clock>();
    std::unique_ptr<Https_Service_Process> service;
    std::unique_ptr<up::Update_Checker> checker;
    std::vector<up::Update_State> announced;   // the state each announcement saw (checker thread only)
    std::atomic<int> announcements{0};
    Bytes valid_patch, unfitting_patch;
    Log_Capture log;
};

TEST_F(Update_Checker_Test, TheFirstRequestAfterThirtySecondsAndNoNewerBuild) {
    serve({{kInfo, nlohmann::json::array({info(R"({"timestamp": 1000, "notes": "same"})"), info(R"({"timestamp": 999})"),
                                          info(R"({"version": "no timestamp"})")})}});
    start();
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(clock->fire(), std::optional<Hand_Clock::Clock::duration>(1s));   // asked, then polled each second
    ASSERT_TRUE(run_until([&] { return announcements == 1; }));
    EXPECT_EQ(checker->state(), up::Update_State::idle);
    EXPECT_EQ(checker->latest_info(), R"({"timestamp": 1000, "notes": "same"})");
    EXPECT_EQ(announced, std::vector<up::Update_State>{up::Update_State::idle});   // stored before it was told
    ASSERT_TRUE(sleeping());
    EXPECT_EQ(asked(), std::vector<std::string>{kInfo});

    // An hour on: asked again; an older and a missing timestamp change nothing either.
    for (int round = 2; round <= 3; ++round) {
        clock->fire();
        ASSERT_TRUE(run_until([&] { return announcements == round; })) << round;
        EXPECT_EQ(checker->state(), up::Update_State::idle);
        ASSERT_TRUE(sleeping());
    }
    EXPECT_EQ(asked().size(), 3u);
    EXPECT_EQ(checker->latest_info(), R"({"version": "no timestamp"})");
}

TEST_F(Update_Checker_Test, PatchInformationIsReadStrictly) {
    {   // the information alone, on a checker that never asks
        up::Update_Checker plain("latest", kBuild, installation.path(), config.path(), nullptr,
                                 up::Update_Checker_Options{settings, std::make_shared<Hand_Clock>()->factory()});
        for (const char* refused : {R"({"timestamp": "2000"})", R"({"timestamp": -5})", R"({"timestamp": 2000.5})",
                                    R"([{"timestamp": 2000}])", "null", R"({"timestamp": 2000} trailing)", ""}) {
            EXPECT_FALSE(plain.set_patch_info(refused)) << refused;
        }
        EXPECT_TRUE(plain.latest_info().empty());
        EXPECT_FALSE(plain.set_patch_info(R"({"timestamp": 1, "pad": ")" + std::string(1024 * 1024, 'x') + "\"}"));
        EXPECT_TRUE(plain.set_patch_info(R"({"timestamp": 18446744073709551615})"));
    }

    serve({{kInfo, info(R"({"timestamp": "2000"})")}});
    start();
    clock->fire();
    ASSERT_TRUE(run_until([&] { return announcements == 1; }));
    EXPECT_TRUE(log.has("warning: parsing of patch information failed"));
    EXPECT_EQ(checker->state(), up::Update_State::idle);
    EXPECT_TRUE(checker->latest_info().empty());
}

TEST_F(Update_Checker_Test, ANewerBuildFallsBackToTheFullPatchAndIsKept) {
    serve({{kInfo, info(R"({"timestamp": 2000})")}, {kDifferential, {{"status", 404}}}, {kFull, body(valid_patch)}});
    start();
    clock->fire();
    ASSERT_TRUE(run_until([&] { return checker->state() == up::Update_State::finished; })) << log.all();
    // The differential patch first, at once the full one after its 404.
    EXPECT_EQ(asked(), (std::vector<std::string>{kInfo, kDifferential, kFull}));
    EXPECT_EQ(read_bytes(up::next_patch_path(config.path())), valid_patch);
    EXPECT_FALSE(fs::exists(config.path() / "next.patch.part"));
    EXPECT_EQ(announced, (std::vector<up::Update_State>{up::Update_State::download, up::Update_State::validate,
                                                         up::Update_State::finished}));
    EXPECT_TRUE(log.has("warning: download of patch failed: 404, reason: Not Found"));

    // While "next.patch" waits nothing is asked, however often the checker wakes (after one more second it
    // finds the file and sleeps in hours).
    EXPECT_EQ(clock->pending(0), std::optional<Hand_Clock::Clock::duration>(1s));
    clock->fire();
    for (int hour = 0; hour < 3; ++hour) {
        ASSERT_TRUE(sleeping());
        clock->fire();
    }
    EXPECT_EQ(asked().size(), 3u);
    EXPECT_EQ(checker->state(), up::Update_State::finished);
}

// "info.json" is not signed: one who answers as the service may name a newer build and hand out an older
// build's full patch, signed when it was published, one of the time before patches named their build, or a
// newer one of another channel or platform. Such a patch fits the installation's files but is not kept, and the
// settings learn why.
TEST_F(Update_Checker_Test, AFullPatchOfAnotherBuildIsNotKeptAndSaysWhy) {
    const std::string summary = summary_of({{"velmora", 0755, std::nullopt, bytes_of("the vulnerable program")}});
    const std::vector<tools::Member> members{{"velmora", bytes_of("the vulnerable program")}};
    const auto with_build = [&](std::optional<tools::Member> build) {
        std::vector<tools::Member> all{{"summary.json", bytes_of(summary)}};
        if (build) all.push_back(*build);
        all.insert(all.end(), members.begin(), members.end());
        return tools::make_patch(tools::make_payload(all));
    };
    const struct {
        const char* what;
        Bytes patch;
        const char* why;
    } cases[] = {
        {"older", with_build(tools::build_member(kBuild - 1)),
         "the update brings build 999, which is not newer than the installed build 1000"},
        {"unnamed", with_build(std::nullopt), "the update does not name the build, channel and platform it brings"},
        {"beta", with_build(tools::build_member(2000, "beta")), "the update is one of the channel \"beta\", not of \"latest\""},
        {"windows", with_build(tools::build_member(2000, "latest", "windows")), "the update is one for windows, not for linux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve({{kInfo, info(R"({"timestamp": 2000})")}, {kDifferential, {{"status", 404}}}, {kFull, body(c.patch)}});
        clock = std::make_shared<Hand_Clock>();
        announced.clear();
        start();
        clock->fire();
        ASSERT_TRUE(run_until([&] { return asked().size() == 3 && checker->state() == up::Update_State::idle; }))
            << log.all();
        EXPECT_TRUE(log.has("error: unable to use full patch, aborting"));
        EXPECT_EQ(checker->last_check().update_failure, c.why);
        EXPECT_EQ(checker->last_check().failure, "");   // the information itself was read
        ASSERT_TRUE(eventually([&] { return announced.size() == 3; }));
        EXPECT_EQ(announced.back(), up::Update_State::idle);
        EXPECT_FALSE(up::has_pending_patch(config.path()));
        EXPECT_EQ(read_text(installation.path() / "velmora"), "the program");
        EXPECT_EQ(tmp.files(), 0u);
        checker.reset();
    }
}

// A newer build whose patches cannot be had ends idle, which alone would read as "up to date": the reason is
// kept, until the next information that is read.
TEST_F(Update_Checker_Test, ANewerBuildWithoutAPatchSaysWhy) {
    serve({{kInfo, nlohmann::json::array({info(R"({"timestamp": 2000})"), info(R"({"timestamp": 1000})")})},
           {kDifferential, {{"status", 404}}},
           {kFull, {{"status", 404}}}});
    start();
    clock->fire();
    ASSERT_TRUE(run_until([&] { return asked().size() == 3 && checker->state() == up::Update_State::idle; })) << log.all();
    ASSERT_TRUE(eventually([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced, (std::vector<up::Update_State>{up::Update_State::download, up::Update_State::idle}));
    EXPECT_EQ(checker->last_check().update_failure, "404 Not Found");
    EXPECT_EQ(checker->last_check().failure, "");

    ASSERT_TRUE(run_until([&] { return sleeping(); }));
    clock->fire();
    ASSERT_TRUE(run_until([&] { return announced.size() == 3; }));
    EXPECT_EQ(checker->last_check().update_failure, "");   // the same build as installed now: up to date
}

TEST_F(Update_Checker_Test, InvalidPatchesEndIdleAndTheCycleStartsAgainAnHourLater) {
    serve({{kInfo, info(R"({"timestamp": 2000})")}, {kDifferential, body(unfitting_patch)}, {kFull, body(bytes_of("junk"))}});
    start();
    clock->fire();
    ASSERT_TRUE(run_until([&] { return asked().size() == 3 && checker->state() == up::Update_State::idle; }));
    EXPECT_EQ(asked(), (std::vector<std::string>{kInfo, kDifferential, kFull}));
    EXPECT_TRUE(log.has("warning: unable to use differential patch, falling back to full patch"));
    EXPECT_TRUE(log.has("error: unable to use full patch, aborting"));
    EXPECT_EQ(checker->last_check().update_failure, "the update is not signed by the update service (invalid patch file)");
    EXPECT_FALSE(up::has_pending_patch(config.path()));
    const auto delays = clock->delays();
    ASSERT_TRUE(sleeping());
    // The fall-back followed a second after the differential patch was judged.
    EXPECT_NE(std::find(delays.begin(), delays.end(), Hand_Clock::Clock::duration(1s)), delays.end());

    clock->fire();
    ASSERT_TRUE(run_until([&] { return asked().size() == 6 && checker->state() == up::Update_State::idle; }));
    EXPECT_EQ(asked()[3], kInfo);
    EXPECT_EQ(asked()[4], kDifferential);   // from the differential patch again
    EXPECT_EQ(asked()[5], kFull);
    // No downloaded file stays behind in the temporary folder.
    EXPECT_EQ(tmp.files(), 0u);
}

TEST_F(Update_Checker_Test, APendingPatchMeansNoRequestsAndCheckNowAsksAtOnce) {
    serve({{kInfo, info(R"({"timestamp": 1000})")}});
    write_bytes(up::next_patch_path(config.path()), valid_patch);
    start();
    clock->fire();
    ASSERT_TRUE(sleeping());
    EXPECT_TRUE(asked().empty());

    fs::remove(up::next_patch_path(config.path()));
    // Asked at once, without the hour passing, and the hourly schedule starts from now.
    const size_t before = clock->armed();
    checker->check_now();
    ASSERT_TRUE(clock->pending(before));
    ASSERT_TRUE(run_until([&] { return announcements == 1; }));
    EXPECT_EQ(asked(), std::vector<std::string>{kInfo});
    ASSERT_TRUE(sleeping());
}

// A patch prepared before the channel changed waits no longer: the checker of the new channel removes it as it
// starts (the page learns that no update waits) and asks for its own channel's builds; a patch of its channel,
// also one that "update_server.json" names in place of the setting, stays.
TEST_F(Update_Checker_Test, APendingPatchOfAnotherChannelIsDroppedAsTheCheckerStarts) {
    const std::string summary = summary_of({{"velmora", 0755, bytes_of("the program"), bytes_of("the program")}});
    const auto of_channel = [&](const std::string& channel) {
        return tools::make_patch(tools::make_payload({{"summary.json", bytes_of(summary)}, tools::build_member(2000, channel)}));
    };
    const struct {
        const char* what;
        std::string patch_channel;
        std::string configured;   // the channel "update_server.json" names; empty: none (the setting's)
        bool kept;
    } cases[] = {
        {"a beta patch after going back to latest", "beta", "", false},
        {"a patch of the channel", "latest", "", true},
        {"a beta patch the configuration asks for", "beta", "beta", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = "/up/linux/x64/" + (c.configured.empty() ? std::string("latest") : c.configured) + "/";
        serve({{prefix + "info.json", info(R"({"timestamp": 1000})")}});
        if (!c.configured.empty()) {
            write_text(config.path() / "update_server.json",
                       nlohmann::json{{"host", "127.0.0.1:" + std::to_string(service->port())}, {"path", "/up/"},
                                      {"channel", c.configured}}.dump());
        }
        write_bytes(up::next_patch_path(config.path()), of_channel(c.patch_channel));
        clock = std::make_shared<Hand_Clock>();
        announcements = 0;
        start();
        if (!c.kept) {
            ASSERT_TRUE(eventually([&] { return announcements == 1; })) << log.all();
            EXPECT_FALSE(up::has_pending_patch(config.path()));
            EXPECT_TRUE(log.has("warning: the prepared update is dropped: the update is one of the channel \"beta\", not of \"latest\""));
        }
        clock->fire();
        ASSERT_TRUE(run_until([&] { return c.kept ? sleeping() : announcements == 2; })) << log.all();
        EXPECT_EQ(up::has_pending_patch(config.path()), c.kept);
        EXPECT_EQ(asked(), c.kept ? std::vector<std::string>{} : std::vector<std::string>{prefix + "info.json"});
        checker.reset();
        fs::remove(up::next_patch_path(config.path()));
    }
}

// A build the patch program could not install comes back with the restarted client as its outcome file: the
// reason is there at once, and no patch of that build is prepared again, neither the one that failed nor its
// other patch, however often the service offers it (the settings keep saying why). An outcome of an earlier
// build names the patch alone: the patch, offered again, is not prepared, nor does the full patch take its place,
// and from then on its build is known.
TEST_F(Update_Checker_Test, NoPatchOfABuildThePatchProgramCouldNotInstallIsPreparedAgain) {
    // The same files, signed again (by a signing key of its own): another patch of the build.
    const Bytes full = read_bytes(write_patch(work.path() / "full.patch",
                                              summary_of({{"velmora", 0755, bytes_of("the program"), bytes_of("the program")}}), {}));
    ASSERT_NE(full, valid_patch);
    const struct {
        const char* what;
        up::Refused_Update refused;
        std::vector<std::string> first_asked;
    } cases[] = {
        {"the build and channel named", {up::buffer_digest(valid_patch), "failed to apply patch", 2000, "latest"}, {kInfo}},
        {"the patch alone", {up::buffer_digest(valid_patch), "failed to apply patch"}, {kInfo, kDifferential}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(up::write_refused_update(up::update_outcome_path(config.path()), c.refused));
        serve({{kInfo, info(R"({"timestamp": 2000})")}, {kDifferential, body(valid_patch)}, {kFull, body(full)}});
        clock = std::make_shared<Hand_Clock>();
        start();
        EXPECT_EQ(checker->last_check().install_failure, "failed to apply patch");
        clock->fire();
        ASSERT_TRUE(run_until([&] { return checker->last_check().done && sleeping(); })) << log.all();
        EXPECT_EQ(asked(), c.first_asked);
        for (int hour = 0; hour < 2; ++hour) {
            EXPECT_EQ(checker->state(), up::Update_State::idle);
            EXPECT_EQ(checker->last_check().install_failure, "failed to apply patch");
            EXPECT_EQ(checker->last_check().update_failure, "");
            EXPECT_FALSE(up::has_pending_patch(config.path()));
            const size_t before = asked().size();
            clock->fire();
            ASSERT_TRUE(run_until([&] { return asked().size() > before && sleeping(); })) << log.all();
            EXPECT_EQ(asked().back(), kInfo);   // the information alone: neither patch of the build
        }
        const auto kept = up::read_refused_update(up::update_outcome_path(config.path()));
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->refuses(2000, "latest"));
        EXPECT_EQ(tmp.files(), 0u);
        checker.reset();
    }
}

// The refusal stands for its build until the service offers another (whose patch is prepared, and the reason
// goes with the outcome file), or until the person asks to check again (the same build is tried again), also
// while the checker's own first request is still under way.
TEST_F(Update_Checker_Test, AnotherBuildOrThePersonsCheckPreparesAnUpdateAgain) {
    const std::string newer_differential = "/up/linux/x64/latest/1000-3000.patch";
    enum class Person { waits, checks_first, checks_during_the_own_check };
    const struct {
        const char* what;
        const char* offered;
        Person person;
        std::vector<std::string> asked;
    } cases[] = {
        {"another build", R"({"timestamp": 3000})", Person::waits, {kInfo, newer_differential}},
        {"the person checks", R"({"timestamp": 2000})", Person::checks_first, {kInfo, kDifferential}},
        {"the person checks while the own check runs", R"({"timestamp": 2000})", Person::checks_during_the_own_check,
         {kInfo, kInfo, kDifferential}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(up::write_refused_update(up::update_outcome_path(config.path()),
                                             {up::buffer_digest(unfitting_patch), "failed to apply patch", 2000, "latest"}));
        serve({{kInfo, info(c.offered)}, {kDifferential, body(valid_patch)}, {newer_differential, body(valid_patch)}});
        clock = std::make_shared<Hand_Clock>();
        start();
        if (c.person != Person::checks_first) clock->fire();
        if (c.person == Person::checks_during_the_own_check) {
            // The own request has reached the service; its answer is taken at the next poll, which has not come.
            ASSERT_TRUE(eventually([&] { return asked().size() == 1; }));
            ASSERT_FALSE(checker->last_check().done);
        }
        if (c.person != Person::waits) {
            const size_t armed = clock->armed();
            checker->check_now();
            ASSERT_TRUE(clock->pending(armed));
        }
        ASSERT_TRUE(run_until([&] { return checker->state() == up::Update_State::finished; })) << log.all();
        EXPECT_EQ(asked(), c.asked);
        EXPECT_EQ(read_bytes(up::next_patch_path(config.path())), valid_patch);
        EXPECT_EQ(checker->last_check().install_failure, "");
        EXPECT_FALSE(fs::exists(up::update_outcome_path(config.path())));
        checker.reset();
        fs::remove(up::next_patch_path(config.path()));
    }
}

// A user's client of an installation that only others may change: the patch program could not apply a
// patch, so none is fetched, nor the information that would lead to one.
TEST_F(Update_Checker_Test, NothingIsDownloadedForAnInstallationThisUserCannotChange) {
    serve({{kInfo, info(R"({"timestamp": 2000})")}, {kDifferential, body(valid_patch)}, {kFull, body(valid_patch)}});
    Unwritable_Folder unwritable(installation.path());
    if (!unwritable.ok()) GTEST_SKIP() << "no folder can be made unwritable here";
    start();
    clock->fire();
    ASSERT_TRUE(sleeping());
    checker->check_now();
    ASSERT_TRUE(log.eventually_has("warning: not looking for updates: " + installation.path().string() +
                                   " cannot be changed by this user"));
    ASSERT_TRUE(eventually([&] { return sleeping(); }));
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(checker->state(), up::Update_State::idle);
    EXPECT_EQ(checker->last_check().failure, "this user cannot change the installation");
    EXPECT_FALSE(up::has_pending_patch(config.path()));
    EXPECT_EQ(tmp.files(), 0u);
}

// A failed request is told with its reason (the state stays idle, which alone would read as "up to date"), and
// the last one that worked keeps its time.
TEST_F(Update_Checker_Test, AFailedRequestIsAnnouncedWithItsReasonAndTheLastSuccessStays) {
    write_text(config.path() / "update_server.json", R"({"host": "127.0.0.1:1", "path": "/up/"})");
    start();
    EXPECT_FALSE(checker->last_check().done);
    clock->fire();
    ASSERT_TRUE(run_until([&] { return announcements == 1; }));
    EXPECT_TRUE(log.has("download of patch information failed: 444"));
    EXPECT_EQ(checker->state(), up::Update_State::idle);
    up::Check_Outcome outcome = checker->last_check();
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.failure, "Connection refused");
    EXPECT_EQ(outcome.last_success, std::chrono::system_clock::time_point{});
    EXPECT_TRUE(sleeping());

    // The service comes: the check works; then it answers 503, which names itself.
    serve({{kInfo, nlohmann::json::array({info(R"({"timestamp": 1000})"), {{"status", 503}}})}});
    const auto before = std::chrono::system_clock::now();
    size_t armed = clock->armed();
    checker->check_now();
    ASSERT_TRUE(clock->pending(armed));
    ASSERT_TRUE(run_until([&] { return announcements == 2; }));
    outcome = checker->last_check();
    EXPECT_EQ(outcome.failure, "");
    EXPECT_GE(outcome.last_success, before);
    const auto worked = outcome.last_success;
    ASSERT_TRUE(run_until([&] { return sleeping(); }));
    armed = clock->armed();
    checker->check_now();
    ASSERT_TRUE(clock->pending(armed));
    ASSERT_TRUE(run_until([&] { return announcements == 3; }));
    outcome = checker->last_check();
    EXPECT_EQ(outcome.failure, "503 Service Unavailable");
    EXPECT_EQ(outcome.last_success, worked);
}

}  // namespace
