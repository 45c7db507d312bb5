// The sync engine against the fake account service on 127.0.0.1 (its own state, not scripted answers): the
// host's sequences of a run, throttling, the 3-second window, session expiry, late replies after a connection
// change, undecryptable items, batches, collisions solved with each option, the service's COLLISION and
// OVERLIMIT answers, and two installations of one account ending with the same items.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <set>
#include <thread>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"
#include "sync_installation.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmcloud_sync_client_lib/tests/item_fixtures.h"

namespace sync_engine_test {
namespace {

using sync_test::id_of;
using sync_test::item_text;
using sync_test::make_item;

class SyncEngine : public ::testing::Test {
protected:
    SyncEngine()
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.accounts = nlohmann::json::array(
            {{{"uuid", account.uuid}, {"session", account.session}},
             {{"uuid", other_account}, {"session", "other-session"}}});
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
    }

    std::unique_ptr<Installation> installation() { return installation(account); }
    std::unique_ptr<Installation> installation(const Shared_Account& of)
    {
        return std::make_unique<Installation>(*service, of, std::make_shared<velmora_test::Waiting_Hand_Clock>());
    }

    // The ids of the account's items of a class on the service.
    std::set<std::string> service_items(int item_class) { return service_items(item_class, account); }
    std::set<std::string> service_items(int item_class, const Shared_Account& of)
    {
        std::set<std::string> ids;
        const auto state = service->account_state(of.uuid);
        const std::string key = std::to_string(item_class);
        if (state.contains("classes") && state["classes"].contains(key)) {
            for (const auto& [id, version] : state["classes"][key]["items"].items())
                ids.insert(id);
        }
        return ids;
    }

    static std::string bookmark(const std::string& name) { return item_text({Item_Type::bookmark, name}); }
    // The next account signs in on `at` (after a logout): its session and uuid (the engine is not activated).
    void sign_in_other(Installation& at)
    {
        at.owner.data.set_session("other-session");
        UUID other;
        other.parse(other_account);
        at.owner.data.set_uuid(other);
    }
    // Whether a wait of `ms` is asked of `clock` and under way, within 20 s.
    static bool waits_for(velmora_test::Waiting_Hand_Clock& clock, int32_t ms)
    {
        for (int i = 0; i < 2000; ++i) {
            const auto pauses = clock.pauses();
            if (std::find(pauses.begin(), pauses.end(), ms) != pauses.end())
                return clock.wait_for_pause(pauses.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static std::set<std::string> ids_of(const std::vector<std::string>& texts)
    {
        std::set<std::string> ids;
        for (const std::string& text : texts)
            ids.insert(uuid_text(id_of(text)));
        return ids;
    }
    static std::string name_of(const std::string& text)
    {
        proto::Bookmark_Data body;
        Item::parse(text)->get_bookmark(body);
        return body.name();
    }

    // Two installations of `fresh` (a new account at the service), both holding the bookmark "original".
    using Two_Installations = std::pair<std::unique_ptr<Installation>, std::unique_ptr<Installation>>;
    Two_Installations sharing_a_bookmark(const Shared_Account& fresh)
    {
        service->control({{"op", "account"}, {"uuid", fresh.uuid}, {"session", fresh.session}});
        auto a = installation(fresh);
        auto b = installation(fresh);
        a->activate();
        b->activate();
        size_t from = a->host.count();
        EXPECT_EQ(a->add(bookmark("original")), Item_Error::no_error);
        EXPECT_TRUE(a->window_run(from));
        from = b->host.count();
        EXPECT_EQ(b->engine->sync_now(), Item_Error::no_error);
        EXPECT_TRUE(b->window_run(from));
        EXPECT_EQ(b->remote(Item_Type::bookmark).size(), 1u);
        return {std::move(a), std::move(b)};
    }
    // Two installations of `fresh` (a new account at the service) share a bookmark and each renames it; a's
    // change reaches the service first, so b's next run (at its window's end) meets a collision.
    Two_Installations changed_on_both(const Shared_Account& fresh)
    {
        auto [a, b] = sharing_a_bookmark(fresh);
        size_t from = a->host.count();
        EXPECT_EQ(rename(*a, "from a"), Item_Error::no_error);
        EXPECT_TRUE(a->window_run(from));
        EXPECT_EQ(rename(*b, "from b"), Item_Error::no_error);
        return {std::move(a), std::move(b)};
    }
    static Item_Error rename(Installation& at, const std::string& name)
    {
        const auto remote = at.remote(Item_Type::bookmark);
        if (remote.empty())
            return Item_Error::no_data;
        Item item = *Item::parse(remote.at(0));
        proto::Bookmark_Data body;
        item.get_bookmark(body);
        body.set_name(name);
        item.set_bookmark(body);
        return at.engine->update_item(Sync_Location::remote, Const_String_Ref(item.serialized()));
    }

    Shared_Account account;
    std::string other_account = UUID::random().to_string();
    std::unique_ptr<velmora_test::Account_Service_Process> service;
};

TEST_F(SyncEngine, ARunUploadsAndTheOtherInstallationReceivesTheItems)
{
    auto a = installation();
    a->activate();
    EXPECT_EQ(a->host.trace(), "s:0 e:5 s:2 s:0 e:4 s:1") << "list, nothing to upload, in step";
    for (const Seen& seen : a->host.seen())
        EXPECT_EQ(seen.thread, a->io->id()) << "on the owner's I/O thread";

    size_t from = a->host.count();
    const uint64_t confirmed = a->engine->confirmed_changes();
    const std::string first = bookmark("first");
    const std::string second = bookmark("second");
    ASSERT_EQ(a->add(first), Item_Error::no_error);
    EXPECT_TRUE(a->host.wait_for(from, Seen::status, static_cast<int>(Sync_Status::idle)));
    EXPECT_EQ(a->host.trace(from), "s:5 s:1") << "inside the window: refused now, one run at its end";
    ASSERT_EQ(a->add(second), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(from));
    EXPECT_EQ(a->host.trace(from), "s:5 s:1 s:5 s:1 s:0 e:5 s:2 s:0 e:4 s:1");
    EXPECT_EQ(service_items(0), ids_of({first, second}));
    EXPECT_EQ(a->owner.key_checks.load(), 2);
    EXPECT_EQ(a->engine->confirmed_changes(), confirmed + 1) << "the accepted upload confirmed the additions";

    from = a->host.count();
    ASSERT_EQ(a->engine->sync_now(), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(from));
    EXPECT_EQ(a->host.trace(from), "s:5 s:1 s:0 e:4 s:1") << "the listing itself is in step";
    EXPECT_EQ(a->engine->confirmed_changes(), confirmed + 1) << "a run that sent nothing confirmed nothing";

    auto b = installation();
    b->activate();
    EXPECT_EQ(b->host.trace(), "s:0 e:5 s:2 s:0 e:4 v:0,0 s:1") << "the service's items reach the host as events";
    EXPECT_EQ(ids_of(b->remote(Item_Type::bookmark)), ids_of({first, second}));
}

// The service stored an upload whose answer was lost: the change stays flagged here while the service holds its
// version. A later run finds them in step; a change made before or after it must still reach the other
// installation, with a version the service does not hold yet.
TEST_F(SyncEngine, AChangeAfterAnUploadWhoseAnswerWasLostStillReachesTheOtherInstallation)
{
    const struct {
        const char* what;
        bool run_in_between;  // a run in step before the second change
    } cases[] = {{"changed again before the next run", false}, {"changed after a run in step", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shared_Account fresh;
        auto [a, b] = sharing_a_bookmark(fresh);
        size_t from = a->host.count();
        a->holding->lose_uploads = 1;
        ASSERT_EQ(rename(*a, "first change"), Item_Error::no_error);
        a->clock->advance_ms(3000);
        ASSERT_TRUE(a->host.wait_for(from, Seen::status, static_cast<int>(Sync_Status::idle))) << a->host.trace(from);
        ASSERT_TRUE(a->host.wait_for(from, Seen::error, static_cast<int>(Sync_Error_Type::critical)))
            << a->host.trace(from);
        if (c.run_in_between) {
            from = a->host.count();
            ASSERT_EQ(a->engine->sync_now(), Item_Error::no_error);
            ASSERT_TRUE(a->window_run(from));
        }
        from = a->host.count();
        ASSERT_EQ(rename(*a, "second change"), Item_Error::no_error);
        ASSERT_TRUE(a->window_run(from));

        from = b->host.count();
        ASSERT_EQ(b->engine->sync_now(), Item_Error::no_error);
        ASSERT_TRUE(b->window_run(from));
        const auto there = b->remote(Item_Type::bookmark);
        ASSERT_EQ(there.size(), 1u);
        EXPECT_EQ(name_of(there.at(0)), "second change") << a->host.trace();
    }
}

TEST_F(SyncEngine, TooManyRequestsIsReportedAndLogged)
{
    velmora_test::Recording_Sink sink;
    auto a = installation();
    service->fault("/synchronization", {{"status", 429}});
    a->activate();
    EXPECT_EQ(a->host.trace(), "s:0 e:10 s:1");
    const auto warnings = sink.messages(com::velmora::logging::LogLevel_WARNING, "");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Sync temporary disabled due to many requests"),
              warnings.end());

    auto b = installation();
    service->fault("/synchronization", {{"status", 502}});
    b->activate();
    EXPECT_EQ(b->host.trace(), "s:0 e:11 s:1");
}

// An edit during a 429/502 block starts a run that the connection refuses at once; that run is tried when the
// block ends, as the blocked one is, rather than after a back-off of its own that ends later.
TEST_F(SyncEngine, ARunTheBlockRefusedIsTriedWhenTheBlockEnds)
{
    struct Case {
        const char* what;
        int status;
        int error;
        int32_t retry_ms;  // after the blocked run
    } cases[] = {{"429", 429, 10, 62000}, {"502", 502, 11, 32000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = installation();
        a->activate();
        service->fault("/synchronization", {{"status", c.status}});
        size_t from = a->host.count();
        ASSERT_EQ(a->add(bookmark("first")), Item_Error::no_error);
        a->clock->advance_ms(3000);
        ASSERT_TRUE(a->host.wait_for(from, Seen::error, c.error)) << a->host.trace(from);
        ASSERT_TRUE(waits_for(*a->clock, c.retry_ms));

        from = a->host.count();
        ASSERT_EQ(a->add(bookmark("second")), Item_Error::no_error);
        a->clock->advance_ms(3000);  // the window's end: the run goes, and the block refuses it
        ASSERT_TRUE(a->host.wait_for(from, Seen::error, static_cast<int>(Sync_Error_Type::request_blocked)))
            << a->host.trace(from);
        ASSERT_TRUE(a->host.wait_for(from, Seen::status, static_cast<int>(Sync_Status::idle)));
        ASSERT_TRUE(waits_for(*a->clock, c.retry_ms - 3000)) << "not retried at the block's end";
        from = a->host.count();
        a->clock->advance_ms(static_cast<uint64_t>(c.retry_ms - 3000));
        ASSERT_TRUE(a->host.wait_for(from, Seen::error, static_cast<int>(Sync_Error_Type::in_sync)))
            << a->host.trace(from);
        EXPECT_EQ(service_items(0).size(), 2u) << "both edits reached the service";
        account = Shared_Account();
        service->control({{"op", "account"}, {"uuid", account.uuid}, {"session", account.session}});
    }
}

// A run the service did not answer goes again by itself: when the connection's block ends after a 429 or a
// 502, and after a growing wait after any other failure, so a change made meanwhile reaches the service.
TEST_F(SyncEngine, ARunTheServiceDidNotAnswerIsTriedAgain)
{
    struct Case {
        const char* what;
        nlohmann::json fault;
        int count;
        int error;
        std::vector<int32_t> waits;  // the retries' waits, in ms
    } cases[] = {
        {"429", {{"status", 429}}, 1, 10, {62000}},
        {"502", {{"status", 502}}, 1, 11, {32000}},
        {"cut twice", {{"close_after", 0}}, 2, 3, {5000, 20000}},
        {"an empty 200", {{"status", 200}, {"body", ""}}, 1, 12, {5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = installation();
        a->activate();
        service->fault("/synchronization", c.fault, c.count);
        size_t from = a->host.count();
        ASSERT_EQ(a->add(bookmark(c.what)), Item_Error::no_error);
        a->clock->advance_ms(3000);
        for (const int32_t wait : c.waits) {
            ASSERT_TRUE(a->host.wait_for(from, Seen::error, c.error)) << a->host.trace(from);
            ASSERT_TRUE(a->host.wait_for(from, Seen::status, static_cast<int>(Sync_Status::idle)));
            ASSERT_TRUE(waits_for(*a->clock, wait)) << "a retry waits " << wait;
            from = a->host.count();
            a->clock->advance_ms(static_cast<uint64_t>(wait));
        }
        ASSERT_TRUE(a->host.wait_for(from, Seen::error, static_cast<int>(Sync_Error_Type::in_sync)))
            << a->host.trace(from);
        EXPECT_EQ(service_items(0).size(), 1u) << "the change reached the service";
        service->control({{"op", "clear_faults"}});
        account = Shared_Account();
        service->control({{"op", "account"}, {"uuid", account.uuid}, {"session", account.session}});
    }
}

TEST_F(SyncEngine, SessionExpiredAsksTheOwnerToSignInAgain)
{
    auto a = installation();
    service->fault("/synchronization", {{"expire_session", true}});
    a->activate();
    EXPECT_EQ(a->host.trace(), "s:0 e:2 s:1");
    a->io->run([] {});
    EXPECT_EQ(a->owner.relogins.load(), 1);
}

TEST_F(SyncEngine, AReplyForAnEarlierConnectionEndsTheRunSilently)
{
    auto a = installation();
    a->holding->hold_listings = 1;
    a->engine->set_account_active(true);
    ASSERT_TRUE(a->holding->wait_kept(1));
    a->engine->reset_connection_id();
    EXPECT_EQ(a->engine->status(), Sync_Status::idle) << "the run ends with its connection";
    a->holding->deliver(0, *a->io);
    a->io->run([] {});
    EXPECT_EQ(a->host.trace(), "s:0") << "the late reply reports no status and no error";
    EXPECT_EQ(a->engine->status(), Sync_Status::idle);
}

// The signed-out account's answers still come in after the logout, when a run of the account signed in next may
// be under way: they leave that run's status and staged changes alone. Otherwise the run looks ended (an edit
// would start a second one beside it) and its confirmed upload leaves the item flagged as new.
TEST_F(SyncEngine, ALateAnswerOfTheSignedOutAccountLeavesTheNextAccountsRunAlone)
{
    auto a = installation();
    a->holding->hold_listings = 1;
    a->engine->set_account_active(true);
    ASSERT_TRUE(a->holding->wait_kept(1));
    a->engine->clear_after_logout();
    sign_in_other(*a);
    ASSERT_EQ(a->add(bookmark("the next account's")), Item_Error::no_error);
    a->holding->hold_uploads = 1;
    a->clock->advance_ms(3000);  // past the first run's window
    const size_t from = a->host.count();
    a->engine->set_account_active(true);
    ASSERT_TRUE(a->holding->wait_kept(2)) << "the next account's upload: " << a->host.trace(from);

    a->holding->deliver(0, *a->io);  // the signed-out account's listing
    a->io->run([] {});
    EXPECT_EQ(a->engine->status(), Sync_Status::syncing) << a->host.trace(from);
    a->holding->deliver(1, *a->io);
    ASSERT_TRUE(a->host.wait_run(from));
    a->io->run([] {});
    // (The window timer may not have seen the clock pass its end yet: the run then starts at the window's end.)
    const std::string trace = a->host.trace(from);
    EXPECT_EQ(trace.substr(trace.find("s:0")), "s:0 e:5 s:2 s:0 e:4 s:1") << "the run looked ended: " << trace;
    const auto remote = a->remote(Item_Type::bookmark);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(sync_test::flag_of(remote[0]), kItemNotManipulated) << "the accepted upload was not taken as done";
}

// A logout while a pass reads the signed-out account's listing (the engine's lock is free then), and the next
// account's run starts at once: the pass ends without a trace, and that run goes on.
TEST_F(SyncEngine, APassOfTheSignedOutAccountLeavesTheNextAccountsRunAlone)
{
    auto seeding = installation();
    seeding->activate();
    size_t from = seeding->host.count();
    ASSERT_EQ(seeding->add(bookmark("the last account's")), Item_Error::no_error);
    ASSERT_TRUE(seeding->window_run(from));

    auto a = installation();
    a->holding->hold_listings = 1;
    a->engine->set_account_active(true);
    ASSERT_TRUE(a->holding->wait_kept(1));
    a->clock->advance_ms(3000);
    a->holding->hold_listings = 1;  // the next account's
    std::future<void> signed_in;
    a->owner.on_next_data = [&] {
        // The pass asks for the account data right before it reads the reply unlocked.
        signed_in = std::async(std::launch::async, [&] {
            a->engine->clear_after_logout();
            sign_in_other(*a);
            a->engine->set_account_active(true);
        });
        EXPECT_EQ(signed_in.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the pass reads under the engine's lock";
    };
    from = a->host.count();
    a->holding->deliver(0, *a->io);
    a->io->run([] {});
    // The next account's run starts at once, or at the window's end when the window timer had not yet seen the
    // clock pass it (refused first); either way the signed-out account's pass reports nothing of its own.
    const std::string trace = a->host.trace(from);
    EXPECT_TRUE(trace == "e:5 s:2 s:0" || trace.rfind("e:5 s:2 s:5 s:1", 0) == 0)
        << "the signed-out account's pass reported: " << trace;
    ASSERT_TRUE(a->holding->wait_kept(2));
    EXPECT_EQ(a->engine->status(), Sync_Status::syncing) << a->host.trace(from);
    a->holding->deliver(1, *a->io);
    ASSERT_TRUE(a->host.wait_run(from + 3));
    a->io->run([] {});
    EXPECT_TRUE(a->remote(Item_Type::bookmark).empty()) << "the last account's item reached the next one";
}

// The account manager's logout: a listing of the account logged out that arrives afterwards stages nothing, so
// the account signed in next never receives its items.
TEST_F(SyncEngine, AListingThatArrivesAfterALogoutGivesTheNextAccountNothing)
{
    auto seeding = installation();
    seeding->activate();
    size_t from = seeding->host.count();
    ASSERT_EQ(seeding->add(bookmark("the last account's bank server")), Item_Error::no_error);
    ASSERT_TRUE(seeding->window_run(from));
    ASSERT_EQ(service_items(0).size(), 1u);

    auto a = installation();
    a->holding->hold_listings = 1;
    a->engine->set_account_active(true);
    ASSERT_TRUE(a->holding->wait_kept(1));
    a->engine->clear_after_logout();
    a->holding->deliver(0, *a->io);
    a->io->run([] {});
    EXPECT_TRUE(a->remote(Item_Type::bookmark).empty());

    sign_in_other(*a);
    from = a->host.count();
    a->engine->set_account_active(true);
    ASSERT_TRUE(a->window_run(from)) << a->host.trace(from);
    a->io->run([] {});
    EXPECT_TRUE(a->remote(Item_Type::bookmark).empty()) << "the last account's item reached the next one";
    EXPECT_EQ(service_items(0).size(), 1u);
}

// A request the connection no longer sends (it is shut down) ends the run idle without a report, so the next
// start is a run of its own rather than a repeat of "syncing".
TEST_F(SyncEngine, ARunTheConnectionNoLongerSendsEndsIdleSilently)
{
    auto a = installation();
    a->cloud->shutdown();
    a->engine->set_account_active(true);
    a->io->run([] {});   // the refusal completes on the I/O thread, after the call
    EXPECT_EQ(a->engine->status(), Sync_Status::idle);
    EXPECT_EQ(a->host.trace(), "s:0");

    const size_t from = a->host.count();
    ASSERT_EQ(a->engine->sync_now(), Item_Error::no_error);
    a->clock->advance_ms(3000);
    ASSERT_TRUE(a->host.wait_for(from, Seen::status, static_cast<int>(Sync_Status::syncing)));
    a->io->run([] {});
    EXPECT_EQ(a->host.trace(from), "s:5 s:1 s:0") << "refused inside the window, then a run of its own";
    EXPECT_EQ(a->engine->status(), Sync_Status::idle);
}

TEST_F(SyncEngine, ADamagedItemStopsSynchronisation)
{
    auto a = installation();
    a->activate();
    const size_t a_from = a->host.count();
    ASSERT_EQ(a->add(bookmark("one")), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(a_from));
    ASSERT_EQ(service_items(0).size(), 1u);

    auto b = installation();
    service->fault("/synchronization", {{"damage_blob", true}});
    b->engine->set_account_active(true);
    ASSERT_TRUE(b->host.wait_for(0, Seen::status, static_cast<int>(Sync_Status::unable_to_decrypt_remote_data)));
    EXPECT_EQ(b->host.trace(), "s:0 e:5 s:2 s:4");
    b->io->run([] {});
    EXPECT_EQ(b->owner.invalid_key_reports.load(), 1);
    EXPECT_EQ(b->engine->sync_now(), Item_Error::not_initialized) << "runs stay off";
    size_t from = b->host.count();
    b->engine->set_account_active(true);
    ASSERT_TRUE(b->host.wait_for(from, Seen::status, static_cast<int>(Sync_Status::sync_deactivated)));
    from = b->host.count();
    b->engine->set_account_active(true);
    ASSERT_TRUE(b->window_run(from)) << "the second activation runs again";
}

// Add-on items travel unencrypted: any client of the account can store bytes that are no item. That one item is
// left as it is, on the service and in the installation that holds it, and everything else syncs.
TEST_F(SyncEngine, AnAddOnThatDoesNotParseIsLeftAsItIsAndTheRestSyncs)
{
    auto a = installation();
    a->activate();
    const std::string kept = item_text({Item_Type::add_on, "kept"});
    const std::string spoilt = item_text({Item_Type::add_on, "spoilt"});
    const std::string shared = bookmark("shared");
    size_t from = a->host.count();
    for (const std::string& text : {kept, spoilt, shared})
        ASSERT_EQ(a->add(text), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(from));
    const auto held_text = [&](Installation& at, const std::string& of) {
        for (const std::string& text : at.remote(Item_Type::add_on))
            if (id_of(text) == id_of(of))
                return text;
        return std::string("(none)");
    };
    const std::string spoilt_here = held_text(*a, spoilt);
    ASSERT_NE(spoilt_here, "(none)");

    // Another client stores bytes that are no item under the spoilt one's identifier (renewing the class).
    const std::string spoilt_id = uuid_text(id_of(spoilt));
    const std::string spoilt_version = UUID::random().to_string();
    service->control({{"op", "seed_item"}, {"uuid", account.uuid}, {"class", static_cast<int>(Item_Type::add_on)},
                      {"item_uuid", spoilt_id}, {"version", spoilt_version}, {"blob_hex", "ffffffff"},
                      {"class_version", UUID::random().to_string()}});
    const auto service_version = [&] {
        const auto state = service->account_state(account.uuid);
        const auto& items = state["classes"][std::to_string(static_cast<int>(Item_Type::add_on))]["items"];
        return items.contains(spoilt_id) ? items[spoilt_id].get<std::string>() : std::string("(gone)");
    };
    from = a->host.count();
    ASSERT_EQ(a->engine->sync_now(), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(from));
    EXPECT_EQ(a->host.trace(from), "s:5 s:1 s:0 e:5 s:2 s:0 e:4 s:1") << "the run ends in step";
    EXPECT_EQ(ids_of(a->remote(Item_Type::add_on)), ids_of({kept, spoilt}));
    EXPECT_EQ(held_text(*a, spoilt), spoilt_here) << "this installation's copy changed";
    EXPECT_EQ(service_version(), spoilt_version) << "the service's copy was replaced or deleted";
    EXPECT_EQ(a->owner.invalid_key_reports.load(), 0) << "the account's key is not to blame";

    auto b = installation();
    b->activate();
    EXPECT_EQ(b->host.trace().find("e:3"), std::string::npos) << b->host.trace();
    EXPECT_EQ(ids_of(b->remote(Item_Type::add_on)), ids_of({kept}));
    EXPECT_EQ(ids_of(b->remote(Item_Type::bookmark)), ids_of({shared}));
    EXPECT_EQ(service_version(), spoilt_version);
}

TEST_F(SyncEngine, ABatchMakesOneRun)
{
    auto a = installation();
    a->activate();
    int32_t count = -1;
    a->engine->begin_batch();
    EXPECT_EQ(a->engine->end_batch(count), Item_Error::no_changes);
    EXPECT_EQ(count, 0);
    const size_t from = a->host.count();
    a->engine->begin_batch();
    a->engine->begin_batch();
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(a->add(bookmark(name)), Item_Error::no_error);
    EXPECT_EQ(a->host.count(), from) << "no run asked for inside the batch";
    ASSERT_EQ(a->engine->end_batch(count), Item_Error::no_error);
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(a->window_run(from));
    EXPECT_EQ(service_items(0).size(), 3u);
    const auto uploads = service->wait_events("sync", 1, [](const nlohmann::json& e) {
        return e["method"] == "synchronizeItems" && e["items"].size() == 3;
    });
    EXPECT_EQ(uploads.size(), 1u) << "one upload of three";
}

TEST_F(SyncEngine, SwitchesAndTheInterval)
{
    auto a = installation();
    a->activate();
    EXPECT_EQ(a->engine->start_sync_intervall(0), Item_Error::invalid_type);
    EXPECT_EQ(a->engine->stop_sync_intervall(), Item_Error::not_initialized);
    const size_t pauses = a->clock->pauses().size();
    ASSERT_EQ(a->engine->start_sync_intervall(60), Item_Error::no_error);
    ASSERT_EQ(a->engine->start_sync_intervall(60), Item_Error::no_error);
    ASSERT_TRUE(a->clock->wait_for_pause(pauses + 1)) << "the restarted interval waits";
    size_t from = a->host.count();
    a->clock->advance_ms(60000);
    ASSERT_TRUE(a->host.wait_run(from)) << "the interval starts a run";
    EXPECT_EQ(a->engine->stop_sync_intervall(), Item_Error::no_error);

    from = a->host.count();
    a->engine->set_sync_enabled(false);
    EXPECT_TRUE(a->host.wait_for(from, Seen::status, static_cast<int>(Sync_Status::sync_deactivated)));
    EXPECT_EQ(a->add(bookmark("x")), Item_Error::deactivated);
    EXPECT_EQ(a->engine->sync_now(), Item_Error::deactivated);
    from = a->host.count();
    a->engine->set_sync_enabled(true);
    ASSERT_TRUE(a->window_run(from));
}

TEST_F(SyncEngine, ConcurrentChangesCollideAndEveryOptionSolves)
{
    for (int option = 0; option <= 5; ++option) {
        SCOPED_TRACE(com::velmora::collision_decision_name(option));
        const Shared_Account fresh;
        auto [a, b] = changed_on_both(fresh);
        size_t from = b->host.count();
        ASSERT_TRUE(b->window_run(from));
        const auto offered = b->host.collisions();
        ASSERT_EQ(offered.size(), 1u) << b->host.trace(from);
        int first = -1;
        unsigned second = 0;
        offered[0]->get_options(&first, &second);
        EXPECT_EQ(first, static_cast<int>(Collision_Options::use_local_item));
        EXPECT_EQ(second, static_cast<unsigned>(Collision_Options::use_remote_item));

        from = b->host.count();
        ASSERT_EQ(b->engine->solve_collision(*offered[0], static_cast<Collision_Options>(option)),
                  Item_Error::no_error);
        ASSERT_TRUE(b->window_run(from)) << "the last solved collision starts a run";
        const auto names = [&] {
            std::vector<std::string> out;
            for (const std::string& text : b->remote(Item_Type::bookmark))
                out.push_back(name_of(text));
            return out;
        }();
        switch (static_cast<Collision_Options>(option)) {
        case Collision_Options::use_local_item:
            EXPECT_EQ(names, std::vector<std::string>{"from b"});
            break;
        case Collision_Options::use_remote_item:
            EXPECT_EQ(names, std::vector<std::string>{"from a"});
            break;
        case Collision_Options::delete_item_locally:
        case Collision_Options::move_to_local_item:
            EXPECT_TRUE(names.empty()) << "gone from the synchronised list (the service keeps its copy)";
            break;
        case Collision_Options::do_not_delete_item_locally:
        case Collision_Options::add_item:
            EXPECT_EQ(names, std::vector<std::string>{"from b"}) << "b keeps its content, unsent";
            EXPECT_EQ(b->host.collisions().size(), 1u);
            break;
        }
        if (option == static_cast<int>(Collision_Options::move_to_local_item)) {
            String_List local, remote;
            b->engine->get_bookmarks(local, remote);
            ASSERT_EQ(local.size(), 1u);
            EXPECT_EQ(name_of(local.texts()[0]), "from b") << "b's content stays as a local item";
        }
    }
}

// The program's automatic collision handling answers inside the callback: the engine reports the collision with
// its lock released, so the solution (and whatever else waits for the I/O thread) goes through.
TEST_F(SyncEngine, AHostMaySolveACollisionInsideTheCallback)
{
    const Shared_Account fresh;
    auto [a, b] = changed_on_both(fresh);
    std::atomic<int> solved{-1};
    b->host.on_collision = [&, engine = b->engine.get()](const IConst_Collision& collision) {
        solved = static_cast<int>(engine->solve_collision(collision, Collision_Options::use_local_item));
    };
    size_t from = b->host.count();
    b->clock->advance_ms(3000);
    ASSERT_TRUE(b->host.wait_for(from, Seen::collision)) << b->host.trace(from);
    std::promise<void> ran;
    boost::asio::post(b->io->io, [&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the I/O thread is stuck in the collision callback";
    EXPECT_EQ(solved.load(), static_cast<int>(Item_Error::no_error));
    from = b->host.count();
    ASSERT_TRUE(b->window_run(from)) << "the solved collision starts a run";
    EXPECT_EQ(service_items(0, fresh).size(), 1u);
    ASSERT_EQ(b->remote(Item_Type::bookmark).size(), 1u);
    EXPECT_EQ(name_of(b->remote(Item_Type::bookmark)[0]), "from b");
}

TEST_F(SyncEngine, TheServicesCollisionAnswerEndsTheRunAndAnotherFollows)
{
    auto a = installation();
    auto b = installation();
    a->activate();
    b->activate();
    const std::string from_b = bookmark("from b");
    size_t from = b->host.count();
    ASSERT_EQ(b->add(from_b), Item_Error::no_error);
    service->fault("/synchronization", {{"hold", "b-listing"}});
    b->clock->advance_ms(3000);
    ASSERT_EQ(service->wait_events("held", 1).size(), 1u);

    const std::string from_a = bookmark("from a");
    const size_t a_from = a->host.count();
    ASSERT_EQ(a->add(from_a), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(a_from));
    service->control({{"op", "release"}, {"name", "b-listing"}});
    size_t at = 0;
    ASSERT_TRUE(b->host.wait_for(from, Seen::error, static_cast<int>(Sync_Error_Type::collision), &at));
    ASSERT_TRUE(b->host.wait_for(at, Seen::status, static_cast<int>(Sync_Status::refusing_to_sync), &at));
    ASSERT_TRUE(b->host.wait_for(at, Seen::status, static_cast<int>(Sync_Status::idle)));
    EXPECT_EQ(b->host.trace(from).rfind("s:5 s:1 s:0 e:5 s:2 s:0 e:7 s:1 s:5 s:1", 0), 0u)
        << "the run ends before the next one is asked for: " << b->host.trace(from);
    from = b->host.count();
    ASSERT_TRUE(b->window_run(from));
    EXPECT_EQ(service_items(0), ids_of({from_a, from_b}));
    EXPECT_EQ(ids_of(b->remote(Item_Type::bookmark)), ids_of({from_a, from_b}));
}

// b reads a's new bookmark from a listing, and a changes another class before b's next request reaches the
// service: that request collides and b's run ends before the bookmark is taken. b's next runs must still bring
// it, although b's listing now carries the versions of the reply it never applied.
TEST_F(SyncEngine, AnItemReadInARunThatCollidedStillArrivesWithTheNextRuns)
{
    Shared_Account fresh;
    auto [a, b] = sharing_a_bookmark(fresh);
    const std::string second = bookmark("second");
    size_t a_from = a->host.count();
    ASSERT_EQ(a->add(second), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(a_from));

    size_t from = b->host.count();
    service->fault("/synchronization", {{"hold", "b-listing"}});
    ASSERT_EQ(b->engine->sync_now(), Item_Error::no_error);
    b->clock->advance_ms(3000);
    ASSERT_EQ(service->wait_events("held", 1).size(), 1u);
    const std::string identity = item_text({Item_Type::identity, "from a"});
    a_from = a->host.count();
    ASSERT_EQ(a->add(identity), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(a_from));
    service->control({{"op", "release"}, {"name", "b-listing"}});
    ASSERT_TRUE(b->host.wait_for(from, Seen::error, static_cast<int>(Sync_Error_Type::collision))) << b->host.trace(from);
    ASSERT_TRUE(b->host.wait_for(from, Seen::status, static_cast<int>(Sync_Status::refusing_to_sync)));

    for (int run = 0; run < 3 && b->remote(Item_Type::bookmark).size() < 2; ++run) {
        from = b->host.count();
        ASSERT_TRUE(b->window_run(from)) << b->host.trace(from);
        ASSERT_EQ(b->engine->sync_now(), Item_Error::no_error);
    }
    EXPECT_EQ(ids_of(b->remote(Item_Type::bookmark)), service_items(0, fresh)) << b->host.trace();
    EXPECT_EQ(ids_of(b->remote(Item_Type::identity)), ids_of({identity}));
}

TEST_F(SyncEngine, AnIdTakenElsewhereIsOverTheLimitAndTheItemGetsANewOne)
{
    auto a = installation();
    a->activate();
    const std::string taken = bookmark("taken");
    service->control({{"op", "seed_item"}, {"uuid", other_account}, {"class", 0},
                      {"item_uuid", uuid_text(id_of(taken))}});
    size_t from = a->host.count();
    ASSERT_EQ(a->add(taken), Item_Error::no_error);
    ASSERT_TRUE(a->window_run(from));
    ASSERT_TRUE(a->host.wait_for(from, Seen::error, static_cast<int>(Sync_Error_Type::overlimit)));
    from = a->host.count();
    ASSERT_TRUE(a->window_run(from));
    const auto ids = service_items(0);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(*ids.begin(), uuid_text(id_of(taken)));
    const auto remote = a->remote(Item_Type::bookmark);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(uuid_text(id_of(remote[0])), *ids.begin());
    EXPECT_EQ(name_of(remote[0]), "taken");
}

TEST_F(SyncEngine, ChatCredentialsAreMadeOnceAndKeptInTheConfigItem)
{
    auto a = installation();
    a->activate();
    const size_t from = a->host.count();
    std::promise<bool> made;
    a->engine->ensure_vlchat_credentials([&](bool created) { made.set_value(created); });
    ASSERT_TRUE(made.get_future().get());
    const auto credentials = a->engine->get_vlchat_credentials();
    EXPECT_FALSE(credentials.password.empty());
    EXPECT_EQ(credentials.domain, "chat.test");
    std::promise<bool> again;
    a->engine->ensure_vlchat_credentials([&](bool created) { again.set_value(created); });
    EXPECT_FALSE(again.get_future().get()) << "complete credentials: nothing new";
    // The service's event line may come after its reply.
    EXPECT_EQ(service->wait_events("chat", 1).size(), 1u);
    ASSERT_TRUE(a->window_run(from));
    EXPECT_EQ(service_items(5).size(), 1u) << "the config item went up";

    // An answer for the account logged out meanwhile is dropped: it never reaches the next account's config.
    service->fault("/vlchat", {{"hold", "chat"}});
    std::promise<bool> late;
    a->engine->renew_vlchat_credentials([&](bool created) { late.set_value(created); });
    ASSERT_EQ(service->wait_events("held", 1).size(), 1u);
    a->engine->clear_after_logout();
    service->control({{"op", "release"}, {"name", "chat"}});
    EXPECT_FALSE(late.get_future().get());
    EXPECT_TRUE(a->engine->get_vlchat_credentials().password.empty()) << "the late credentials were stored";

    a->owner.chat = false;
    std::promise<bool> off;
    a->engine->renew_vlchat_credentials([&](bool created) { off.set_value(created); });
    EXPECT_FALSE(off.get_future().get());
    EXPECT_EQ(service->wait_events("chat", 2).size(), 2u) << "the late answer was the last request";
}

}  // namespace
}  // namespace sync_engine_test
