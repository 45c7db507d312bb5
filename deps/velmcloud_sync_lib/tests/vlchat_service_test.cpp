// The chat service client against the fake account service's ChatRequests on 127.0.0.1: requests refused
// before anything is sent, the identifier and contact operations with their JSON texts, the service's errors,
// one session renewal per call, replies of a logged-out or destroyed service, the signed identifier-list token
// (a chain under a test root, made by the fake) and the group sessions, which reach the service only as cipher
// text.
#include "velmcloud_sync_lib/src/lib/vlchat_service.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service_process.h"
#include "io_thread.h"
#include "mock/recorded.h"
#include "recording_log_sink.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmlog/src/lib/log.h"

namespace {

using namespace com::velmora::cloud;
using com::velmora::account::Account_Error;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
using com::velmora::sync::encryption::Encryption;
using com::velmora::sync::encryption::from_base64;
using com::velmora::sync::encryption::to_base64;
using com::velmora::vlchat::Group_Session_Data;
namespace chat_pb = com::velmora::myvelmora::proto::vlchat;
namespace vc = com::velmora3::vl3cert;

// Bounds both polling loops in the tests below, wait_count() and the wait for a dropped reply's
// callback, so a missing line or answer ends as a failed check and not as a hang.
constexpr auto kWait = std::chrono::seconds(60);
// Serves twice: the client's URL for the chat service is built from it, and the fake's faults are
// armed by it. Both sides have to use the same path, or an armed fault would miss the requests
// under test.
constexpr const char* kPath = "/vlchat";
// Both ends take the test root from this one constant: SetUpTestSuite() installs it as the
// client's root and seed() hands it to the fake, which signs under it. If the two differed, no
// fetched token would pass its check.
constexpr const char* kRootPrivateHex = "2a1b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526272800";
constexpr const char* kIdHex = "0a0b0c0d0e0f";
// Differs from kIdHex in the last byte alone (0f against 10), so a token over this id shows that
// the whole identity is compared and not just its beginning.
constexpr const char* kOtherIdHex = "0a0b0c0d0e10";

// Turns each pair of hex digits into one byte, so "0a0b" gives the two bytes 0x0a and 0x0b, and
// the 12 digits of kIdHex give 6 bytes. An odd last digit is ignored, and a pair that does not
// start like a number makes std::stoi throw.
std::string hex_bytes(const std::string& hex)
{
    std::string out;
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty string; here an
    // empty input simply gives an empty result.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: as a signed char, a byte above 0x7f would be negative and index
    // before the digit table. Byte 0xab gives index 10, then 11, so "ab".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The values a callback received, waited for (bounded).
template <class T>
class Results {
public:
    // The returned function keeps a pointer to this object, so a Results has to live until the
    // call it was given to can no longer answer. One object may serve several calls; their values
    // are then numbered in the order of arrival.
    std::function<void(T)> callback()
    {
        return [this](T value) { m_values.add(std::move(value)); };
    }
    // Counts from 1: wait(2) blocks until a second value is there and returns that one. Earlier
    // values stay readable, so a test may ask for wait(4) first and compare it with wait(3)
    // afterwards.
    T wait(size_t count = 1) { return m_values.wait(count); }
    size_t count() { return m_values.count(); }

private:
    velmora_test::Recorded<T> m_values;
};

// The account manager as the chat service sees it: a real account data store and encryption; a session
// renewal gives the account a new session at the fake and posts the retry (or, when failing, drops it).
class Test_Chat_Account final : public IChat_Account {
public:
    Test_Chat_Account(velmora_test::Io_Thread& io, const velmora_test::Account_Service_Process& service)
        : m_io(io), m_service(service)
    {
    }
    com::velmora::account::Account_Data& account_data() override { return data; }
    // Runs the steps in an order the retry depends on: the fake learns the new session, then the
    // account data takes it, and last the retry is queued. With another order the repeated request
    // could carry a session the fake does not know yet. When renewals are set to fail, dropping
    // the retry is all that the service gets to notice, as nothing is returned.
    void renew_session(std::function<void()> retry) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the success check, so a failed login shows in renewal_count() too; the
        // expiry test relies on that to prove that no second one was tried.
        ++renewals;
        if (!renew_succeeds)
            return;
        // The name follows from the count, so the first renewal of a test gives "renewed-1", which
        // the expiry test expects to see in the repeated request.
        const std::string session = "renewed-" + std::to_string(renewals);
        m_service.control({{"op", "account"}, {"uuid", uuid}, {"session", session}});
        data.set_session(session);
        // Posted and not called here, because m_mutex is still held: a retry that led straight
        // back into renew_session() on this thread would lock the same mutex twice.
        boost::asio::post(m_io.io, std::move(retry));
    }
    // Encrypts like the real account, except for the payload kDamaged, whose cipher text is
    // changed so that its later decryption fails. While the encryption is locked there is no
    // usable text, which is what the upload test builds on.
    std::string encrypt_data(const std::string& plain) override
    {
        std::string text = encryption.encrypt_to_base64(plain);
        // The length check keeps index 4 inside the text when encryption gave nothing. The swap
        // picks another letter of the Base64 alphabet and differs from the old one in both cases,
        // so the text still decodes and the failure comes from decryption.
        if (plain == kDamaged && text.size() > 8)
            text[4] = text[4] == 'A' ? 'B' : 'A';  // inside the encrypted part: the digest no longer matches
        return text;
    }
    std::string decrypt_data(const std::string& text) override { return encryption.decrypt_from_base64(text); }

    // Wraps a freshly derived key and unlocks with the same login, key and id, so no service is
    // needed. The fixture does not call it: a test that sends or reads group-session payloads has
    // to do so first, and one test stays locked on purpose.
    void unlock()
    {
        const std::string key = com::velmora::sync::encryption::derive_encryption_key("secret", "chat@example.org");
        ASSERT_EQ(encryption.unlock(encryption.create_wrapped_password("login", key, "u"), "login", key, "u"), 0);
    }
    int renewal_count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return renewals;
    }

    static constexpr const char* kDamaged = "payload that is damaged on the way";
    com::velmora::account::Account_Data data;
    Encryption encryption;
    std::string uuid;
    // Atomic because a test changes it without holding m_mutex, while renew_session() may read it
    // on another thread.
    std::atomic<bool> renew_succeeds{true};

private:
    velmora_test::Io_Thread& m_io;
    const velmora_test::Account_Service_Process& m_service;
    std::mutex m_mutex;
    int renewals = 0;
};

// Builds the fake's record of one account. The names in chat_tags are the ones its signed token
// vouches for, so "alice" and "alice2" verify later and others do not. The token argument changes
// how that token is made, for example {"leaf_hours", 48} for a certificate that ends in two days;
// the default leaves it as the fake makes it.
nlohmann::json seed(const std::string& uuid, const std::string& session, nlohmann::json token = nlohmann::json::object())
{
    return {{"uuid", uuid},
            {"session", session},
            {"chat_identifiers", {{{"vl_chat_identifier", "alice"}, {"matrix_id", "@alice:chat.test"}, {"primary", true}}}},
            {"chat_allowed", {{{"vl_chat_identifier", "alice"}}, {{"vl_chat_identifier", "alice2"}}}},
            {"chat_tags", {"alice", "alice2"}},
            {"velmora_id_hex", kIdHex},
            {"chat_root_private_hex", kRootPrivateHex},
            {"token", std::move(token)}};
}

// Gives each test its own fake service process, connection, account and chat service, while the
// test root is shared by the whole suite. Requests go from chat through cloud to the fake; tests
// look at three results: the callback's value, the warning lines in sink and the events the fake
// reports.
class VLChatService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The fake signs tokens with a chain under this root.
        vc::Key_Pair_Ptr root = vc::make_key_pair();
        const std::string scalar = hex_bytes(kRootPrivateHex);
        ASSERT_EQ(root.set_private_key(vc::Private_Key::of(reinterpret_cast<const uint8_t*>(scalar.data()))), 0);
        vc::replace_built_in_root(std::move(root));
    }
    // The root was replaced for the whole process and not for one test, so the suite ends by
    // applying default trust settings; suites that run later in the same process should not depend
    // on the test root.
    static void TearDownTestSuite() { vc::apply_trust_anchor_settings(vc::Trust_Anchor_Settings()); }

    // The order is fixed by what each part needs: the fake has to run before its URL and CA file
    // can be asked for, the account refers to the fake, and the chat service takes the account and
    // the connection.
    VLChatService()
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        // The three accounts differ in their token: a normal one, one whose certificate is valid
        // but ends within 72 hours, and one signed over another id. A test picks one with
        // use_account(), by uuid and session.
        config.accounts = {seed("acc-main", "s-main"), seed("acc-short", "s-short", {{"leaf_hours", 48}}),
                           seed("acc-foreign", "s-foreign", {{"velmora_id_hex", kOtherIdHex}})};
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        urls.vlchat = {service->url(kPath)};
        cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30,
                                                  Cloud_Transport_Options{service->ca_file(), {}});
        account = std::make_unique<Test_Chat_Account>(io, *service);
        use_account("acc-main", "s-main");
        chat = std::make_unique<VLChat_Service>(account.get(), cloud);
    }
    // Stops the connection first, then lets go of the chat service and the connection on the I/O
    // thread, where their handlers run, so neither disappears in the middle of one. A test may
    // have shut the connection down or destroyed the chat service already; both steps then simply
    // come a second time.
    ~VLChatService() override
    {
        cloud->shutdown();
        io.run([this] {
            chat.reset();
            cloud.reset();
        });
    }

    // Switches the account data to another account of the fake. The uuid has to go with the
    // session, since a renewal names the account by it. The velmora id is kIdHex for each account,
    // also for "acc-foreign", whose token therefore does not match. A token stored earlier stays
    // in place.
    void use_account(const std::string& uuid, const std::string& session)
    {
        account->uuid = uuid;
        account->data.set_session(session);
        com::velmora::myvelmora::proto::MyVelmoraIdData id;
        id.set_my_velmora_id(hex_bytes(kIdHex));
        account->data.set_myvlid_data(id);
    }
    std::vector<std::string> warnings() const
    {
        return sink.messages(com::velmora::logging::LogLevel_WARNING, "");
    }
    // Compares whole lines and looks once, without waiting. It fits where the awaited callback
    // comes after the line was written; for a request without a callback use wait_line().
    bool logged(const std::string& line) const
    {
        const auto lines = warnings();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Waits (bounded) for a warning line.
    bool wait_line(const std::string& line) const { return wait_count(line, 1); }
    // Waits (bounded) until a warning line was written `count` times.
    bool wait_count(const std::string& line, size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // Looks at the lines before it looks at the clock, so a line written during the last sleep
        // still counts. The count covers the whole test, not just the time since this call.
        for (;;) {
            const auto lines = warnings();
            if (static_cast<size_t>(std::count(lines.begin(), lines.end(), line)) >= count)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Waits until the fake has reported `count` requests of this method and filters out the
    // others. The events arrive apart from the replies, so a callback alone does not prove that
    // its event can be read already.
    std::vector<nlohmann::json> chat_events(const std::string& method, size_t count = 1)
    {
        return service->wait_events("chat", count, [&](const nlohmann::json& e) { return e["method"] == method; });
    }
    // Counts what has been read so far and does not wait, so call chat_events() for the same
    // method first. Each comparison adds 0 or 1.
    size_t sent(const std::string& method)
    {
        size_t n = 0;
        for (const auto& e : service->events("chat"))
            n += e["method"] == method;
        return n;
    }

    // Declared first, so the sink exists before the other members and is destroyed after them. The
    // order below matters as well: chat holds a plain pointer to account, and account holds
    // references to io and service, so the users come after what they use.
    velmora_test::Recording_Sink sink;
    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    std::unique_ptr<Test_Chat_Account> account;
    std::unique_ptr<VLChat_Service> chat;
};

TEST_F(VLChatService, WithoutSessionEveryRequestFailsUnsent)
{
    struct Row {
        bool empty_session;
        const char* name;
    };
    // The first pass leaves the session cleared, the second then sets one that counts as not set.
    // check_session() and the log line tell the two apart (1 with not_initialized, 5 with
    // property_not_set), while the callbacks get the same failure values in both.
    for (const Row row : {Row{false, "not_initialized"}, Row{true, "property_not_set"}}) {
        SCOPED_TRACE(row.name);
        account->data.clear_session();
        if (row.empty_session)
            account->data.set_session("");
        EXPECT_EQ(static_cast<int>(chat->check_session()), row.empty_session ? 5 : 1);
        const std::string why = std::string(" - no session: ") + row.name;
        Results<int> ints;
        Results<std::string> texts;
        Results<Group_Sessions> lists;
        Results<bool> flags;
        chat->move_home("@a:chat.test", ints.callback());
        chat->update_contact("{nonsense", ints.callback());  // the session is read before the text is parsed
        chat->set_primary_identifier("{}", texts.callback());
        chat->get_active_identifier_list(texts.callback());
        chat->get_contact_list(texts.callback());
        chat->get_identifier_list_token(texts.callback());
        chat->get_group_session_data({{"room", "s", ""}}, lists.callback());
        chat->upload_group_session_data({{"room", "s", "p"}}, flags.callback());
        // Has no callback to report through; that it sent nothing shows in the check of the fake's
        // events at the end.
        chat->clear_all_group_sessions();
        // Every callback ran before its call returned.
        ASSERT_EQ(ints.count(), 2u);
        EXPECT_EQ(ints.wait(1), 1);
        EXPECT_EQ(ints.wait(2), 1);
        ASSERT_EQ(texts.count(), 4u);
        for (size_t i = 1; i <= 4; ++i)
            EXPECT_EQ(texts.wait(i), "");
        ASSERT_EQ(lists.count(), 1u);
        EXPECT_TRUE(lists.wait().empty());
        ASSERT_EQ(flags.count(), 1u);
        EXPECT_FALSE(flags.wait());
        for (const char* op : {"move home", "update contact", "set primary identifier", "get active identifier list",
                               "get contact list", "get identifier list token"})
            EXPECT_TRUE(logged(std::string("failed to ") + op + why)) << op;
        EXPECT_TRUE(logged("tried to upload group session without valid session"));
    }
    use_account("acc-main", "s-main");
    EXPECT_EQ(static_cast<int>(chat->check_session()), 0);
    EXPECT_TRUE(service->events("chat").empty()) << "nothing reached the service";
}

// Follows one identifier list through adding, a new primary, removal and listing. The answers are
// compared as whole texts, so the order of the fields and which members are left out are part of
// what is checked.
TEST_F(VLChatService, IdentifiersAndHomeRoundTrip)
{
    Results<std::string> texts;
    // The input mixes the two spellings that protobuf's JSON parser accepts, vlChatIdentifier and
    // matrix_id; the reply prints the camel-case form of both.
    chat->add_identifier(R"({"vlChatIdentifier":"bob","matrix_id":"@bob:chat.test"})", texts.callback());
    EXPECT_EQ(texts.wait(1),
              R"({"vlChatIdentifierMapping":[{"vlChatIdentifier":"alice","matrixId":"@alice:chat.test","primary":true},)"
              R"({"vlChatIdentifier":"bob","matrixId":"@bob:chat.test"}],)"
              R"("errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})");
    chat->set_primary_identifier(R"({"vlChatIdentifier":"bob"})", texts.callback());
    EXPECT_NE(texts.wait(2).find(R"({"vlChatIdentifier":"bob","matrixId":"@bob:chat.test","primary":true})"),
              std::string::npos);
    // Removal and listing are started back to back, without waiting in between. Both answers have
    // to show the list with bob alone, so the removal must be handled first and its reply must
    // carry the list as it is afterwards.
    chat->remove_identifier(R"({"vlChatIdentifier":"alice"})", texts.callback());
    chat->get_active_identifier_list(texts.callback());
    EXPECT_EQ(texts.wait(4),
              R"({"vlChatIdentifierMapping":[{"vlChatIdentifier":"bob","matrixId":"@bob:chat.test","primary":true}],)"
              R"("errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})");
    EXPECT_EQ(texts.wait(3), texts.wait(4));
    chat->get_allowed_identifier_list(texts.callback());
    EXPECT_EQ(texts.wait(5), R"({"vlChatIdentifierMapping":[{"vlChatIdentifier":"alice"},{"vlChatIdentifier":"alice2"}],)"
                             R"("errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})");
    EXPECT_EQ(chat_events("addIdentifier")[0]["session"], "s-main");

    Results<int> ints;
    chat->move_home("", ints.callback());
    EXPECT_EQ(ints.wait(), 0);
    EXPECT_EQ(chat_events("moveHome")[0]["new_matrix_id"], "") << "an empty matrix id is sent as it is";
    // A successful move is logged, and at warning level, since logged() reads warnings. A test
    // that expects no warnings at all therefore cannot include a successful move_home().
    EXPECT_TRUE(logged("move base move success: OK"));
}

TEST_F(VLChatService, JsonInputWithUnknownMembersIsRefusedUnsent)
{
    Results<std::string> texts;
    Results<int> ints;
    // Four ways to be refused: no JSON at all, an unknown member in two kinds of message, and
    // valid JSON that is an array and not an object. One unknown member refuses the whole text,
    // even though the known one beside it is fine.
    chat->set_primary_identifier("not json", texts.callback());
    chat->add_identifier(R"({"vlChatIdentifier":"bob","colour":"red"})", texts.callback());
    chat->update_contact(R"({"vlChatIdentifier":"bob","colour":"red"})", ints.callback());
    chat->remove_contact("[1]", ints.callback());
    EXPECT_EQ(texts.wait(1), "");
    EXPECT_EQ(texts.wait(2), "");
    EXPECT_EQ(ints.wait(1), 1);
    EXPECT_EQ(ints.wait(2), 1);
    const std::string prefixes[] = {"failed to set primary identifier - parse request error: ",
                                    "failed to add identifier - parse request error: ",
                                    "failed to update contact - parse request error: ",
                                    "failed to remove contact - parse request error: "};
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this is a test for the prefix. The prefixes stand in the order of the four calls above.
        EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
        EXPECT_GT(lines[i].size(), prefixes[i].size()) << "the parser's reason follows";
    }
    // An empty object is a contact without fields.
    chat->update_contact("{}", ints.callback());
    EXPECT_EQ(ints.wait(3), 0);
    // Waits for the event of the empty contact, because the count in the next line reads what has
    // arrived and would not wait for it.
    chat_events("updateContact");
    EXPECT_EQ(service->events("chat").size(), 1u) << "only the empty contact was sent";
}

TEST_F(VLChatService, ContactListIsTheReplyAsJson)
{
    Results<std::string> texts;
    Results<int> ints;
    chat->get_contact_list(texts.callback());
    // With no contacts the reply has no "contacts" member at all, not an empty array.
    EXPECT_EQ(texts.wait(1), R"({"errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})");
    chat->update_contact(
        R"({"vlChatIdentifier":"bob","note":"n","matrixId":"@bob:chat.test",)"
        R"("matrixIdHistory":[{"matrixId":"@old:chat.test","initiationTimestamp":5}]})",
        ints.callback());
    EXPECT_EQ(ints.wait(1), 0);
    chat->get_contact_list(texts.callback());
    // The timestamp went in as the number 5 and comes back as the text "5": protobuf's JSON form
    // writes 64-bit integers as strings.
    EXPECT_EQ(texts.wait(2), R"({"contacts":[{"vlChatIdentifier":"bob","note":"n","matrixId":"@bob:chat.test",)"
                             R"("matrixIdHistory":[{"matrixId":"@old:chat.test","initiationTimestamp":"5"}]}],)"
                             R"("errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})");
    chat->remove_contact(R"({"vlChatIdentifier":"bob"})", ints.callback());
    EXPECT_EQ(ints.wait(2), 0);
    chat->get_contact_list(texts.callback());
    EXPECT_EQ(texts.wait(3), texts.wait(1));
    EXPECT_TRUE(warnings().empty()) << "success logs nothing";
}

// Separates two kinds of failure, which callers see as the same value but the log words
// differently: an answer of the service with an error code ("error handling triggered") and a
// request that got no proper answer ("connection error").
TEST_F(VLChatService, ServiceAndTransportFailuresGiveTheFailureValue)
{
    Results<int> ints;
    Results<std::string> texts;
    service->fault(kPath, {{"chat_return_code", 4}});
    chat->update_contact(R"({"vlChatIdentifier":"bob"})", ints.callback());
    EXPECT_EQ(ints.wait(1), 1);
    EXPECT_TRUE(logged("failed to update contact - error handling triggered: switched"));

    // Return code 0 must not pass for success; it takes the same path as code 4 above.
    service->fault(kPath, {{"chat_return_code", 0}});
    chat->get_allowed_identifier_list(texts.callback());
    EXPECT_EQ(texts.wait(1), "");
    EXPECT_TRUE(logged("failed to get allowed identifier list - error handling triggered: switched"));

    service->fault(kPath, {{"status", 500}, {"body", "down"}});
    chat->get_contact_list(texts.callback());
    EXPECT_EQ(texts.wait(2), "");
    const std::string prefix = "failed to get contact list - connection error: ";
    const auto lines = warnings();
    ASSERT_FALSE(lines.empty());
    // Checks the beginning only, as the rest of the line describes the HTTP failure.
    EXPECT_EQ(lines.back().rfind(prefix, 0), 0u) << lines.back();

    // Comes last because the connection is of no use afterwards. A request made after the shutdown
    // is still answered, with the failure value.
    cloud->shutdown();
    chat->move_home("@x:chat.test", ints.callback());
    EXPECT_EQ(ints.wait(2), 1);
    EXPECT_TRUE(logged("failed to move home - connection error: 3 - terminated"));
}

TEST_F(VLChatService, ExpiredSessionIsRenewedOnceAndTheRequestRepeated)
{
    Results<std::string> texts;
    service->fault(kPath, {{"expire_session", true}});
    chat->get_contact_list(texts.callback());
    EXPECT_EQ(texts.wait(1), R"({"errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})");
    EXPECT_EQ(account->renewal_count(), 1);
    const auto events = chat_events("getContactList", 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["return_code"], 5);
    EXPECT_EQ(events[1]["session"], "renewed-1") << "the repeat reads the new session";
    EXPECT_TRUE(warnings().empty());

    // A second expiry within the same call is a failure, not another login.
    service->fault(kPath, {{"expire_session", true}}, 2);
    Results<int> ints;
    chat->update_contact(R"({"vlChatIdentifier":"bob"})", ints.callback());
    EXPECT_EQ(ints.wait(1), 1);
    EXPECT_EQ(account->renewal_count(), 2);
    EXPECT_EQ(chat_events("updateContact", 2).size(), 2u);
    EXPECT_TRUE(logged("failed to update contact - error handling triggered: session expired"));

    // When the new login fails, each call answers its failure value (a group-session export hears "failed", a
    // request gets its empty list), and no second login is tried.
    account->unlock();
    account->renew_succeeds = false;
    Results<std::string> lists;
    Results<int> changes;
    Results<bool> exports;
    Results<Group_Sessions> sessions;
    const Group_Sessions one = {{"!room1:chat.test", "sess-a", "session key material"}};
    struct Row {
        const char* name;
        std::function<void()> start;
        std::function<bool()> failed;  // waits for the one answer
    } rows[] = {
        {"identifier list", [&] { chat->get_active_identifier_list(lists.callback()); },
         [&] { return lists.wait(1) == ""; }},
        {"contact update", [&] { chat->update_contact(R"({"vlChatIdentifier":"bob"})", changes.callback()); },
         [&] { return changes.wait(1) == 1; }},
        {"group-session export", [&] { chat->upload_group_session_data(one, exports.callback()); },
         [&] { return !exports.wait(1); }},
        {"group-session request", [&] { chat->get_group_session_data(one, sessions.callback()); },
         [&] { return sessions.wait(1).empty(); }},
    };
    // Starts from the 2 renewals so far; each of the four rows has to add exactly one, which leads
    // to 6 at the end.
    int renewals = account->renewal_count();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Armed for one request per row. The failed login drops the retry, so no second request
        // follows that could use up the fault of the next row.
        service->fault(kPath, {{"expire_session", true}});
        row.start();
        EXPECT_TRUE(row.failed());
        EXPECT_EQ(account->renewal_count(), ++renewals);
    }
    EXPECT_EQ(lists.count() + changes.count() + exports.count() + sessions.count(), 4u) << "each answered once";
}

// Each row has the fake hold a reply, makes the connection id change meanwhile and then releases
// the reply. The handler has to notice the change and drop the reply. The active list and the
// upload still answer, with their failure values; the other two rows stay silent.
TEST_F(VLChatService, RepliesOfAnEarlierConnectionAreDropped)
{
    // The upload row needs an encryption that works: while locked, the upload would be refused at
    // once and no reply would ever be held.
    account->unlock();
    Results<std::string> allowed;
    Results<std::string> active;
    Results<bool> uploaded;
    Results<int> moved;
    struct Row {
        const char* name;
        std::function<void()> start;
        std::function<size_t()> answered;  // callbacks once the reply was dropped
        size_t expected;
    };
    const Row rows[] = {
        {"allowed", [&] { chat->get_allowed_identifier_list(allowed.callback()); }, [&] { return allowed.count(); },
         0},
        {"active", [&] { chat->get_active_identifier_list(active.callback()); }, [&] { return active.count(); }, 1},
        {"upload", [&] { chat->upload_group_session_data({{"room", "s1", "secret"}}, uploaded.callback()); },
         [&] { return uploaded.count(); }, 1},
        {"destroyed", [&] { chat->move_home("@late:chat.test", moved.callback()); }, [&] { return moved.count(); },
         0},
    };
    size_t drops = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service->fault(kPath, {{"hold", row.name}});
        row.start();
        // The request has to be at the fake before the id changes, otherwise the reply would not
        // belong to an earlier connection. Held events add up over the rows, so the first row
        // waits for 1 and the last for 4.
        ASSERT_EQ(service->wait_events("held", drops + 1).size(), drops + 1);
        // This row has to be the last one, since the others need the chat service. It is destroyed
        // on the I/O thread so that this cannot overlap with a handler there.
        if (std::string(row.name) == "destroyed")
            io.run([this] { chat.reset(); });  // the handler finds a changed id, not a destroyed object
        else
            chat->reset_connection_id();
        service->control({{"op", "release"}, {"name", row.name}});
        ++drops;
        ASSERT_TRUE(wait_count("received http response for other connection - drop", drops));
        // The line comes before any callback of a dropped reply: wait for the ones that report.
        if (row.expected > 0) {
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            while (row.answered() < row.expected) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_EQ(row.answered(), row.expected);
    }
    EXPECT_EQ(active.wait(), "") << "the active list still completes, empty";
    EXPECT_FALSE(uploaded.wait()) << "an upload of an earlier connection reports false";
}

TEST_F(VLChatService, HomebaseChangedCallbackIsCalledWhileSet)
{
    int calls = 0;
    chat->notify_homebase_changed();  // none stored: nothing happens
    // The counter is a plain int because the callback runs inside notify_homebase_changed(), and
    // the result is read without waiting. Setting an empty function ends the calls, so of the four
    // notifications the two in the middle count.
    chat->set_homebase_changed_callback([&] { ++calls; });
    chat->notify_homebase_changed();
    chat->notify_homebase_changed();
    chat->set_homebase_changed_callback({});
    chat->notify_homebase_changed();
    EXPECT_EQ(calls, 2);
}

// ---- the signed identifier-list token ------------------------------------------------------------------------

TEST_F(VLChatService, TokenIsFetchedCheckedStoredAndReused)
{
    Results<std::string> texts;
    chat->get_identifier_list_token(texts.callback());
    const std::string text = texts.wait(1);
    ASSERT_FALSE(text.empty()) << ::testing::PrintToString(warnings());
    chat_pb::MatrixIdentifierToken stored;
    ASSERT_EQ(account->data.identifier_token(stored), Account_Error::no_error);
    // The text given to the caller is the Base64 form of the very token that was stored, which is
    // why the second call can hand out the same text without a request.
    EXPECT_EQ(to_base64(stored.SerializeAsString()), text);

    chat->get_identifier_list_token(texts.callback());
    EXPECT_EQ(texts.wait(2), text) << "the stored token is handed out";
    chat_events("requestSignedAllowedIdentifierList");  // the service's events are read apart from the replies
    EXPECT_EQ(sent("requestSignedAllowedIdentifierList"), 1u);

    // verify_identifier_token() takes the velmora id as Base64, while check_identifier_token()
    // further down takes its raw bytes.
    const std::string identity = to_base64(hex_bytes(kIdHex));
    struct Row {
        std::string identity, tag, token;
        bool good;
    };
    const Row rows[] = {
        {identity, "alice2", text, true},
        {identity, "Alice2", text, false},  // tags compare exactly
        {identity, "alice", text, true},
        {identity, "alic", text, false},
        {to_base64(hex_bytes(kOtherIdHex)), "alice", text, false},  // signed over another velmora id
        {identity, "alice", "***not base64***", false},
        {identity, "alice", to_base64("not a token"), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(chat->verify_identifier_token(row.identity, row.tag, row.token), row.good) << row.tag;

    // Signatures of the wrong length fail; so does one over changed tags.
    const uint64_t now = static_cast<uint64_t>(time(nullptr));
    EXPECT_TRUE(check_identifier_token(stored, hex_bytes(kIdHex), now));
    // One byte below and one above the 64 of a proper signature. The longer one still begins with
    // all the valid bytes, so it shows that the length itself is checked and surplus bytes are not
    // ignored.
    for (size_t length : {63u, 65u}) {
        chat_pb::MatrixIdentifierToken bad = stored;
        bad.mutable_signature()->resize(length, '\0');
        EXPECT_FALSE(check_identifier_token(bad, hex_bytes(kIdHex), now)) << length;
    }
    chat_pb::MatrixIdentifierToken changed = stored;
    changed.mutable_tags()->add_tag("mallory");
    EXPECT_FALSE(check_identifier_token(changed, hex_bytes(kIdHex), now));

    // A stored token without signature is not used: a new one is fetched.
    chat_pb::MatrixIdentifierToken unsigned_token = stored;
    unsigned_token.clear_signature();
    account->data.set_identifier_token(unsigned_token);
    chat->get_identifier_list_token(texts.callback());
    EXPECT_FALSE(texts.wait(3).empty());
    EXPECT_EQ(chat_events("requestSignedAllowedIdentifierList", 2).size(), 2u);
}

// Two limits apply to a token. A fetched one has to be valid now, which 48 hours satisfy; a stored
// one is reused just when it lasts longer than 72 hours, which they do not. So both calls succeed,
// each with a token of its own.
TEST_F(VLChatService, TokenEndingWithin72HoursIsFetchedAgain)
{
    use_account("acc-short", "s-short");
    Results<std::string> texts;
    chat->get_identifier_list_token(texts.callback());
    const std::string first = texts.wait(1);
    ASSERT_FALSE(first.empty()) << "valid now, so it is taken and stored";
    chat->get_identifier_list_token(texts.callback());
    EXPECT_FALSE(texts.wait(2).empty());
    EXPECT_NE(texts.wait(2), first);
    EXPECT_EQ(chat_events("requestSignedAllowedIdentifierList", 2).size(), 2u)
        << "a leaf ending in 48 hours is not handed out again";
}

TEST_F(VLChatService, TokenSignedOverAnotherIdentityIsRefusedAndNotStored)
{
    // A good token is stored first; the refused one must leave it in place.
    Results<std::string> texts;
    chat->get_identifier_list_token(texts.callback());
    ASSERT_FALSE(texts.wait(1).empty());
    chat_pb::MatrixIdentifierToken before;
    ASSERT_EQ(account->data.identifier_token(before), Account_Error::no_error);
    // Clearing the signature does two things: it forces a new request, and it makes the stored
    // token recognisable, so the comparison at the end shows whether the refused token replaced
    // it.
    before.clear_signature();  // unusable, so the next call asks the service
    account->data.set_identifier_token(before);

    use_account("acc-foreign", "s-foreign");
    chat->get_identifier_list_token(texts.callback());
    EXPECT_EQ(texts.wait(2), "");
    EXPECT_TRUE(logged("failed to get allowed identifier token - invalid token"));
    chat_pb::MatrixIdentifierToken after;
    ASSERT_EQ(account->data.identifier_token(after), Account_Error::no_error);
    EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());

    // The stored token is still unsigned, so this call asks the service again. The service's error
    // is logged here without the "error handling triggered" wording of the other requests.
    service->fault(kPath, {{"chat_return_code", 3}});
    chat->get_identifier_list_token(texts.callback());
    EXPECT_EQ(texts.wait(3), "");
    EXPECT_TRUE(logged("failed to get allowed identifier token - switched"));
}

// ---- group sessions ------------------------------------------------------------------------------------------

TEST_F(VLChatService, GroupSessionsTravelAsCipherTextAndComeBack)
{
    account->unlock();
    const Group_Sessions sessions = {{"!room1:chat.test", "sess-a", "first session key material"},
                                     {"!room1:chat.test", "sess-b", Test_Chat_Account::kDamaged},
                                     {"!room2:chat.test", "sess-c", "third session key material"}};
    Results<bool> uploaded;
    chat->upload_group_session_data(sessions, uploaded.callback());
    EXPECT_TRUE(uploaded.wait());
    const auto upload = chat_events("uploadGroupSessionData")[0];
    ASSERT_EQ(upload["stored_hex"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Hex of what the service stored for this entry, so the payload is turned into hex as well
        // before it is searched for.
        const std::string stored = upload["stored_hex"][i];
        EXPECT_FALSE(stored.empty()) << "each entry carries a Base64 cipher text";
        EXPECT_EQ(stored.find(to_hex(sessions[i].payload)), std::string::npos) << "no payload in the clear";
        EXPECT_EQ(upload["sessions"][i]["room_id"], sessions[i].room_id);
        EXPECT_EQ(upload["sessions"][i]["session_id"], sessions[i].session_id);
    }

    Results<Group_Sessions> fetched;
    chat->get_group_session_data(sessions, fetched.callback());
    const Group_Sessions back = fetched.wait();
    ASSERT_EQ(back.size(), 2u) << "the damaged one is skipped";
    for (size_t i : {0u, 1u}) {
        // Maps the two sessions that came back to the ones sent: 0 to 0 and 1 to 2, passing over
        // the damaged one in the middle.
        const auto& want = sessions[i == 0 ? 0 : 2];
        EXPECT_EQ(back[i].room_id, want.room_id);
        EXPECT_EQ(back[i].session_id, want.session_id);
        EXPECT_EQ(back[i].payload, want.payload);
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{"failed to decrypt incoming group session"});
    EXPECT_EQ(chat_events("getGroupSessionData")[0]["sessions"][0]["cipher_text"], "") << "a fetch sends no payload";

    // Clearing a room removes its sessions only.
    chat->clear_group_sessions({{"!room1:chat.test", "", ""}});
    // Clearing has no callback, so its event is awaited before the next fetch; the same goes for
    // clearing all rooms below.
    chat_events("clearGroupSessions");
    chat->get_group_session_data(sessions, fetched.callback());
    const Group_Sessions rest = fetched.wait(2);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].session_id, "sess-c");
    chat->clear_all_group_sessions();
    chat_events("clearAllGroupSessions");
    chat->get_group_session_data(sessions, fetched.callback());
    EXPECT_TRUE(fetched.wait(3).empty());
}

// The account starts locked here. An upload skips entries that do not encrypt, sends the rest and
// reports success just when none was skipped; with nothing left to send, it reports false before
// the call returns.
TEST_F(VLChatService, UploadSendsOnlyWhatEncryptsAndReportsOnce)
{
    Results<bool> locked;
    chat->upload_group_session_data({{"r", "a", "one"}, {"r", "b", "two"}}, locked.callback());
    ASSERT_EQ(locked.count(), 1u) << "nothing encrypts while locked: reported at once";
    EXPECT_FALSE(locked.wait());
    EXPECT_EQ(warnings(), (std::vector<std::string>{"failed to encrypt group session - continue",
                                                    "failed to encrypt group session - continue",
                                                    "tried to upload empty group session list - abort"}));

    Results<bool> empty;
    // An empty list ends like one in which nothing could be encrypted: false, at once.
    chat->upload_group_session_data({}, empty.callback());
    ASSERT_EQ(empty.count(), 1u);
    EXPECT_FALSE(empty.wait());

    account->unlock();
    Results<bool> partly;
    chat->upload_group_session_data({{"r", "a", ""}, {"r", "b", "two"}}, partly.callback());
    EXPECT_FALSE(partly.wait()) << "an entry that did not encrypt makes the upload fail";
    const auto upload = chat_events("uploadGroupSessionData")[0];
    ASSERT_EQ(upload["sessions"].size(), 1u) << "the empty payload is not sent without cipher text";
    EXPECT_EQ(upload["sessions"][0]["session_id"], "b");
    // A later request proves no second report came.
    Results<std::string> texts;
    chat->get_contact_list(texts.callback());
    texts.wait();
    chat_events("getContactList");
    EXPECT_EQ(partly.count(), 1u);
    EXPECT_EQ(sent("uploadGroupSessionData"), 1u);
}

TEST_F(VLChatService, GroupSessionFailuresAndRenewal)
{
    account->unlock();
    Results<bool> uploaded;
    service->fault(kPath, {{"expire_session", true}});
    chat->upload_group_session_data({{"r", "a", "one"}}, uploaded.callback());
    EXPECT_TRUE(uploaded.wait()) << "repeated with the new session after a renewal";
    EXPECT_EQ(account->renewal_count(), 1);
    EXPECT_EQ(uploaded.count(), 1u);

    Results<Group_Sessions> fetched;
    service->fault(kPath, {{"chat_return_code", 3}});
    chat->get_group_session_data({{"r", "a", ""}}, fetched.callback());
    // The failure value of a fetch is an empty list, the same as for no stored sessions; the log
    // line tells the two apart.
    EXPECT_TRUE(fetched.wait().empty());
    EXPECT_TRUE(logged("failed to get group session data: switched"));

    // The clearing requests never log in again.
    service->fault(kPath, {{"expire_session", true}});
    chat->clear_all_group_sessions();
    // Waits for the line, because this request has no callback whose arrival would show that the
    // answer was handled.
    EXPECT_TRUE(wait_line("failed to clear all group session data: session expired"));
    EXPECT_EQ(account->renewal_count(), 1);

    service->fault(kPath, {{"status", 500}, {"body", "down"}});
    chat->upload_group_session_data({{"r", "a", "one"}}, uploaded.callback());
    EXPECT_FALSE(uploaded.wait(2));
    EXPECT_TRUE(logged("failed to upload group session data"));
}

}  // namespace
