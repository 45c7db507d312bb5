// The eight services' generated classes: every stub method hands its own descriptor and the caller's four
// pointers to the channel, every index has its two prototypes, a bare service fails each call through the
// controller and runs done once, and a stub destroys its channel only when it owns it. Then calls framed as
// the RPC channel posts them, answered with replies pure Python encoded.
#include <gtest/gtest.h>

#include <functional>
#include <google/protobuf/service.h>
#include <map>
#include <set>

#include "pb_test_support.h"
#include "velmcloud_common/myvelmora_addon.pb.h"
#include "velmcloud_common/myvelmora_integration_user.pb.h"
#include "velmcloud_common/myvelmora_login.pb.h"
#include "velmcloud_common/myvelmora_messenger_connector_client.pb.h"
#include "velmcloud_common/myvelmora_synchronization.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_common/myvelmora_user_management.pb.h"
#include "velmcloud_common/myvelmora_vlchat.pb.h"

namespace velmcloud_pb_test {
namespace {

namespace pb = com::velmora::myvelmora::proto;
using google::protobuf::Closure;
using google::protobuf::Message;
using google::protobuf::MethodDescriptor;
using google::protobuf::RpcChannel;
using google::protobuf::RpcController;
using google::protobuf::Service;

// Keeps what a call reports so a test can check it afterwards. A failure is a non-empty text, so
// SetFailed with an empty reason would raise the count while Failed() still answers false.
// Cancelling has no effect.
class Recording_Controller : public RpcController {
public:
    // Clears the text but not `failures`, which counts over the object's whole life.
    void Reset() override { failed_text.clear(); }
    bool Failed() const override { return !failed_text.empty(); }
    std::string ErrorText() const override { return failed_text; }
    void StartCancel() override {}
    void SetFailed(const std::string& reason) override {
        failed_text = reason;
        // The text holds only the latest reason, so the count is what shows a method that reports
        // failure twice.
        ++failures;
    }
    bool IsCanceled() const override { return false; }
    void NotifyOnCancel(Closure*) override {}

    std::string failed_text;
    int failures = 0;
};

// Unlike the closures NewCallback makes, this one does not delete itself when run. It can
// therefore live on the stack, be read after the call, and show a second run as a count of 2.
class Counting_Closure : public Closure {
public:
    void Run() override { ++runs; }
    int runs = 0;
};

// The arguments of one CallMethod, kept as bare pointers. Nothing here owns them, so they may be
// compared by address at any time but followed only while the test's own objects are alive.
struct Call {
    const MethodDescriptor* method;
    RpcController* controller;
    const Message* request;
    Message* response;
    Closure* done;
};

// Notes each call and does nothing else: the response stays untouched and `done` is not run. Any
// run or failure seen while a stub uses this channel must therefore come from the stub itself.
class Recording_Channel : public RpcChannel {
public:
    // The counter belongs to the caller and must outlive the channel, as the destructor writes to
    // it. Null means that destruction is not counted.
    explicit Recording_Channel(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Recording_Channel() override {
        if (m_destroyed) ++*m_destroyed;
    }
    void CallMethod(const MethodDescriptor* method, RpcController* controller, const Message* request, Message* response,
                    Closure* done) override {
        calls.push_back({method, controller, request, response, done});
    }
    std::vector<Call> calls;

private:
    int* m_destroyed;
};

// One method of one service, with what it takes to call it on a stub and on a bare service object.
struct Method_Row {
    const google::protobuf::ServiceDescriptor* service;
    // The position of the method in its service, from 0 in declaration order. It is typed by hand
    // in the table, so a method that moved in the schema no longer matches its name.
    int index;
    std::string name;
    // Both prototypes are the default instances of their types. There is one such object per
    // message type, which lets the tests compare addresses instead of contents.
    const Message* request_prototype;
    const Message* response_prototype;
    // Calls the method on `service` with fresh request and response objects; answers their addresses.
    std::function<std::pair<const Message*, Message*>(Service&, RpcController*, Closure*)> call;
    std::function<std::unique_ptr<Service>(RpcChannel*, int ownership)> make_stub;   // -1: the one-argument form
    std::function<std::unique_ptr<Service>()> make_bare;
};

// Builds a row from the C++ types alone. The type of the member pointer spells out the request and
// response classes, so a table line naming the wrong class does not compile.
template <class S, class Stub, class Req, class Resp>
Method_Row row(int index, const char* name, void (S::*method)(RpcController*, const Req*, Resp*, Closure*)) {
    // Generated service classes have a protected constructor. An empty derived class makes one
    // that can be created and that inherits the default body of every method.
    struct Bare : S {};
    Method_Row r;
    r.service = S::descriptor();
    r.index = index;
    r.name = name;
    r.request_prototype = &Req::default_instance();
    r.response_prototype = &Resp::default_instance();
    // The cast to S is unchecked, so the object passed must come from make_stub or make_bare of
    // the same row. The call through the member pointer is virtual and so reaches the stub's or
    // the bare service's version.
    r.call = [method](Service& service, RpcController* controller, Closure* done) {
        // Static so that the returned addresses stay valid after the lambda ends; tests pass them
        // on to CallMethod. Rows with the same four template arguments share the pair, and nothing
        // clears it between calls, which is fine while the tests look only at addresses.
        static thread_local Req request;
        static thread_local Resp response;
        (static_cast<S&>(service).*method)(controller, &request, &response, done);
        return std::pair<const Message*, Message*>(&request, &response);
    };
    r.make_stub = [](RpcChannel* channel, int ownership) -> std::unique_ptr<Service> {
        // Both constructors must be reachable from here because the short one has its own
        // ownership rule, which the ownership test checks. With it the caller keeps the channel,
        // which has to outlive the stub.
        if (ownership < 0) return std::make_unique<Stub>(channel);
        return std::make_unique<Stub>(channel, static_cast<Service::ChannelOwnership>(ownership));
    };
    r.make_bare = []() -> std::unique_ptr<Service> { return std::make_unique<Bare>(); };
    return r;
}

// Service namespace, service, index, method, request and response (relative to com::velmora::myvelmora::proto).
#define ROW(ns, S, index, method, Req, Resp) row<pb::ns::S, pb::ns::S##_Stub, pb::Req, pb::Resp>(index, #method, &pb::ns::S::method)

// Each line pairs a service class with its `_Stub` class by token pasting, and the method name
// serves both as text and as member pointer. A new method needs its line here with the next index,
// and the totals in the first test below must be raised with it.
const std::vector<Method_Row>& methods() {
    // Built on first use and then shared by all tests, so the descriptors and default instances it
    // points to are not asked for during static initialization of this file.
    static const std::vector<Method_Row> rows{
    ROW(integration, IntegrationUserService, 0, getIntegrationUserStatus, integration::RequestIntegrationUserStatus, integration::IntegrationStatusUserResponse),
    ROW(integration, IntegrationUserService, 1, requestBindIntegration, integration::RequestBindData, integration::RequestBindResponse),
    ROW(integration, IntegrationUserService, 2, requestUnbindIntegration, integration::RequestUnbindData, integration::RequestBindResponse),
    ROW(integration, IntegrationUserService, 3, getUserIntegrationSubscriptionInfo, integration::UserIntegrationSubscriptionInfoRequest, integration::UserIntegrationSubscriptionInfoResponse),
    ROW(addon, UserAddonService, 0, requestDownload, addon::GetDownload, addon::Download),
    ROW(login, LoginService, 0, session, Session, LoginStatus),
    ROW(login, LoginService, 1, deleteSession, Session, LoginStatus),
    ROW(login, LoginService, 2, login, LoginData, LoginSession),
    ROW(login, LoginService, 3, requestAuthToken, AuthTokenRequest, AuthTokenReply),
    ROW(login, LoginService, 4, loginWithAuthToken, AuthTokenLogin, LoginSession),
    ROW(login, LoginService, 5, loginWithRenewalToken, RenewalTokenLogin, LoginSession),
    ROW(login, LoginService, 6, getAuthTokenList, login::AuthTokenListRequest, login::AuthTokenListReply),
    ROW(login, LoginService, 7, expireAuthTokenAccess, login::AuthTokenExpireRequest, login::AuthTokenExpireReply),
    ROW(login, LoginService, 8, deleteAccount, login::AccountStatusInfo, login::AccountStatusReply),
    ROW(login, LoginService, 9, suspendAccount, login::AccountStatusInfo, login::AccountStatusReply),
    ROW(login, LoginService, 10, reactivateAccount, login::AccountStatusInfo, login::AccountStatusReply),
    ROW(login, LoginService, 11, listSuspensionReasonForUser, login::AccountEmail, login::SuspensionReasonForUserReply),
    ROW(synchronization, SynchronizationService, 0, requestServerItems, synchronization::Sync_Request_ItemClasses, synchronization::Sync_Reply_ItemClasses),
    ROW(synchronization, SynchronizationService, 1, synchronizeItems, synchronization::Sync_Request_ItemClasses, synchronization::Sync_Reply_ItemClasses),
    ROW(user, UserAccountService, 0, addUser, user::UserData, user::ReturnCode),
    ROW(user, UserAccountService, 1, updateUser, user::UserData, user::ReturnCode),
    ROW(user, UserAccountService, 2, getBackupKey, user::UserLogin, user::BackupKeyData),
    ROW(user, UserAccountService, 3, getBadges, user::Session, user::UserBadgesList),
    ROW(user, UserAccountService, 4, redeemBadgeCode, user::BadgeCode, user::RedeemBadgeCodeResponse),
    ROW(user, UserAccountService, 5, setNewUserPublicKey, user::NewUserPublicKeyData, user::NewUserPublicKeyDataResponse),
    ROW(user, UserAccountService, 6, requestContactsAvatar, user::RequestContactsAvatarInfoRequest, user::RequestContactsAvatarInfoResponse),
    ROW(user, UserAccountService, 7, getSignedBadges, user::Session, user::UserBadgesSignedResponse),
    ROW(user, UserAccountService, 8, requestVoiceServer, user::VoiceServerRequest, user::VoiceServerResponse),
    ROW(user, UserAccountService, 9, requestVoiceServerLocation, user::SpawnVoiceServerLocationRequest, user::SpawnVoiceServerLocationResponse),
    ROW(user, UserAccountService, 10, deleteSpawnedVoiceServer, user::VoiceServerRequest, user::ReturnCode),
    ROW(user, UserAccountService, 11, listSpawnedVoiceServer, user::Session, user::SpawnedVoiceServerListResponse),
    ROW(user, UserAccountService, 12, startVoiceServer, user::VoiceServerRequest, user::VoiceServerResponse),
    ROW(user, UserAccountService, 13, stopVoiceServer, user::VoiceServerRequest, user::VoiceServerResponse),
    ROW(user, UserAccountService, 14, readVoiceServerStatus, user::VoiceServerRequest, user::VoiceServerResponse),
    ROW(user, UserAccountService, 15, requestAvatarSignedUrl, user::AvatarSignedUrlRequest, user::AvatarSignedUrlResponse),
    ROW(user, UserAccountService, 16, requestUploadAvatar, user::RequestUploadAvatarRequest, user::RequestUploadAvatarResponse),
    ROW(user, UserAccountService, 17, requestDeleteAvatar, user::RequestDeleteAvatarInfoRequest, user::ReturnCode),
    ROW(user, UserAccountService, 18, changeEmail, user::EmailChange, user::ReturnCode),
    ROW(user, UserAccountService, 19, resetAccount, user::ResetAccountRequest, user::ReturnCode),
    ROW(user, UserAccountService, 20, updateUserDescription, user::UpdateUserDescriptionRequest, user::ReturnCode),
    ROW(user, UserAccountService, 21, requestUploadFile, user::UploadFileRequest, user::FileInfo),
    ROW(user, UserAccountService, 22, requestDownloadFile, user::DownloadFileRequest, user::FileInfo),
    ROW(user, UserAccountService, 23, generateOtpSetupSecret, user::TwoFactorAuthTypeRequest, user::OtpSecretResponse),
    ROW(user, UserAccountService, 24, updateTwoFactorAuthType, user::UpdateTwoFactorAuthTypeRequest, user::ReturnCode),
    ROW(user, UserAccountService, 25, confirmTwoFactorAuthTypeOtp, user::TwoFactorAuthTypeOtpConfirmationRequest, user::ReturnCode),
    ROW(user, UserAccountService, 26, removeTwoFactorAuthType, user::TwoFactorAuthTypeRequest, user::ReturnCode),
    ROW(user, UserAccountService, 27, getTwoFactorAuthType, user::Session, user::TwoFactorAuthTypeResponse),
    ROW(user, UserAccountService, 28, registerFirebasePush, user::RegisterFirebasePush, user::ReturnCode),
    ROW(user, UserAccountService, 29, getAccountData, user::AccountDataRequest, user::UserAccountData),
    ROW(management::user, UserManagementService, 0, listUser, management::user::SearchLimit, management::user::UserLightDataList),
    ROW(management::user, UserManagementService, 1, getUserInfo, management::user::Request, management::user::UserLightData),
    ROW(management::user, UserManagementService, 2, getKey, management::user::Request, management::user::KeyData),
    ROW(management::user, UserManagementService, 3, deleteUser, management::user::Request, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 4, activateUser, management::user::Activation, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 5, requestNewActivation, management::user::Activation, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 6, setAddonDevStatus, management::user::AddonDevRequest, management::user::AddonDevReturnCode),
    ROW(management::user, UserManagementService, 7, requestPasswordReset, management::user::PasswordResetRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 8, resetPassword, management::user::PasswordResetRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 9, generateBadgeCodes, management::user::BadgeCodesRequest, management::user::BadgeCodes),
    ROW(management::user, UserManagementService, 10, changeEmail, management::user::EmailChange, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 11, changeEmail2, management::user::EmailChange, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 12, changeEmail3, management::user::EmailChange, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 13, assignBadge, management::user::AssignBadgeRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 14, getUserData, management::user::Request, management::user::UserFullData),
    ROW(management::user, UserManagementService, 15, forceRename, management::user::UserRenameRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 16, addBadge, management::user::AddBadgeRequest, management::user::AddBadgeReturnCode),
    ROW(management::user, UserManagementService, 17, listBadges, Session, management::user::ListBadgesReturnCode),
    ROW(management::user, UserManagementService, 18, getBadgeStatistics, management::user::BadgeStatisticsRequest, management::user::BadgeStatisticsReturnCode),
    ROW(management::user, UserManagementService, 19, deleteBadge, management::user::Request, management::user::DeleteBadgeReturnCode),
    ROW(management::user, UserManagementService, 20, updateBadge, management::user::UpdateBadgeRequest, management::user::AddBadgeReturnCode),
    ROW(management::user, UserManagementService, 21, updateBadgeCode, management::user::BadgeCodesRequest, management::user::BadgeCodeReturnCode),
    ROW(management::user, UserManagementService, 22, deleteBadgeCode, management::user::BadgeCodesRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 23, listBadgeCodes, management::user::BadgeCodesRequest, management::user::ListBadgeCodesResponse),
    ROW(management::user, UserManagementService, 24, addOAuthClient, management::user::OAuthClientRequest, management::user::OAuthClientReturnCode),
    ROW(management::user, UserManagementService, 25, updateOAuthClient, management::user::OAuthClientRequest, management::user::OAuthClientReturnCode),
    ROW(management::user, UserManagementService, 26, deleteOAuthClient, management::user::OAuthClientRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 27, listOAuthClients, management::user::Request, management::user::ListOAuthClientsReturnCode),
    ROW(management::user, UserManagementService, 28, searchUser, management::user::SearchTerm, management::user::UserLightDataList),
    ROW(management::user, UserManagementService, 29, addPermission, management::user::PermissionRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 30, removePermission, management::user::PermissionRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 31, removeBadgeFromUser, management::user::AssignBadgeRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 32, createCommunity, management::user::VLCommunityRequest, management::user::VLCommunityList),
    ROW(management::user, UserManagementService, 33, listCommunities, management::user::VLCommunityListRequest, management::user::VLCommunityList),
    ROW(management::user, UserManagementService, 34, updateCommunity, management::user::VLCommunityRequest, management::user::VLCommunityList),
    ROW(management::user, UserManagementService, 35, setRenameAllowance, management::user::RenameAllowanceRequest, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 36, deleteVLChatAccount, management::user::Request, management::user::UserManagementReturnCode),
    ROW(management::user, UserManagementService, 37, getUserStatistics, management::user::UserStatisticsRequest, management::user::UserStatisticsResponse),
    ROW(management::user, UserManagementService, 38, getAllUserStatistics, management::user::UserStatisticsRequest, management::user::AllUserStatisticsResponse),
    ROW(messengerconnector, MessengerConnectorClientService, 0, requestCreateMessengerAccount, messengerconnector::RequestCreateMessengerAccountRequest, messengerconnector::RequestCreateMessengerAccountReply),
    ROW(vlchat, ChatRequests, 0, createAccount, vlchat::AuthenticatedUser, vlchat::CreateAccountResponse),
    ROW(vlchat, ChatRequests, 1, moveHome, vlchat::MoveRequest, vlchat::ErrorHandling),
    ROW(vlchat, ChatRequests, 2, getContactList, vlchat::AuthenticatedUser, vlchat::ContactList),
    ROW(vlchat, ChatRequests, 3, updateContact, vlchat::ContactRequest, vlchat::ErrorHandling),
    ROW(vlchat, ChatRequests, 4, updateContactList, vlchat::ContactRequestList, vlchat::ErrorHandling),
    ROW(vlchat, ChatRequests, 5, removeContact, vlchat::ContactRequest, vlchat::ErrorHandling),
    ROW(vlchat, ChatRequests, 6, setPrimaryIdentifier, vlchat::IdentifierRequest, vlchat::VlchatIdentifierList),
    ROW(vlchat, ChatRequests, 7, addIdentifier, vlchat::IdentifierRequest, vlchat::VlchatIdentifierList),
    ROW(vlchat, ChatRequests, 8, removeIdentifier, vlchat::IdentifierRequest, vlchat::VlchatIdentifierList),
    ROW(vlchat, ChatRequests, 9, getActiveIdentifierList, vlchat::AuthenticatedUser, vlchat::VlchatIdentifierList),
    ROW(vlchat, ChatRequests, 10, getAllowedIdentifierList, vlchat::AuthenticatedUser, vlchat::VlchatIdentifierList),
    ROW(vlchat, ChatRequests, 11, getGroupSessionData, vlchat::GroupSessionRequest, vlchat::GroupSessionResponse),
    ROW(vlchat, ChatRequests, 12, uploadGroupSessionData, vlchat::GroupSessionRequest, vlchat::ErrorHandling),
    ROW(vlchat, ChatRequests, 13, clearAllGroupSessions, vlchat::AuthenticatedUser, vlchat::ErrorHandling),
    ROW(vlchat, ChatRequests, 14, clearGroupSessions, vlchat::GroupSessionRequest, vlchat::ErrorHandling),
    ROW(vlchat, ChatRequests, 15, requestSignedAllowedIdentifierList, vlchat::AuthenticatedUser, vlchat::SignedAllowedIdentifier),
    };
    return rows;
}

TEST(ServiceStubs, TheTableHoldsEveryMethodOfTheEightServices) {
    std::map<std::string, int> per_service;
    for (const auto& r : methods()) ++per_service[r.service->full_name()];
    // The services have 4, 1, 12, 2, 30, 39, 1 and 16 methods in table order, which adds up to
    // 105.
    EXPECT_EQ(methods().size(), 105u);
    ASSERT_EQ(per_service.size(), 8u);
    // The expected counts come from the generated pool, so a method added to the schema without a
    // line in the table fails here under its service's name.
    for (const auto& [name, count] : per_service)
        EXPECT_EQ(count, google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name)->method_count()) << name;
}

// Calls each method twice, once directly and once through CallMethod, and compares what arrives at
// the channel by address. Equal contents would not do: the stub has to pass on the caller's own
// objects.
TEST(ServiceStubs, StubMethodIHandsMethodIsDescriptorAndTheFourPointersToTheChannel) {
    for (const auto& r : methods()) {
        SCOPED_TRACE(r.service->name() + "." + r.name);
        const MethodDescriptor* expected = r.service->method(r.index);
        // Ties the typed index to the typed name. The later checks use this descriptor as the
        // expected one, so they mean something only if the two agree.
        EXPECT_EQ(expected->name(), r.name);
        Recording_Channel channel;
        // The stub must not own the channel here, as the channel is a local variable and deleting
        // it would be an error. Declared after the channel, the stub is also destroyed before it.
        auto stub = r.make_stub(&channel, -1);
        Recording_Controller controller;
        Counting_Closure done;
        const auto [request, response] = r.call(*stub, &controller, &done);
        // An assertion that ends the test, since the next line reads element 0.
        ASSERT_EQ(channel.calls.size(), 1u);
        // Refers into the channel's vector. The dispatch further down appends a second element and
        // may move the storage, so `call` must not be used after that point.
        const Call& call = channel.calls[0];
        EXPECT_EQ(call.method, expected);
        EXPECT_EQ(call.controller, &controller);
        EXPECT_EQ(call.request, request);
        EXPECT_EQ(call.response, response);
        EXPECT_EQ(call.done, &done);
        EXPECT_EQ(done.runs, 0) << "the stub itself runs nothing";
        EXPECT_EQ(controller.failures, 0);
        EXPECT_EQ(stub->GetDescriptor(), r.service);

        // Dispatch by descriptor reaches the same slot.
        stub->CallMethod(expected, &controller, request, response, &done);
        // One record from the direct call and one from the dispatch; a stub that handled either of
        // them twice would bring the total above 2.
        ASSERT_EQ(channel.calls.size(), 2u);
        EXPECT_EQ(channel.calls[1].method, expected);
        EXPECT_EQ(channel.calls[1].request, request);
    }
}

// Needs no call at all: a stub answers for its prototypes from the method's index. The channel is
// there only because the stub's constructor takes one.
TEST(ServiceStubs, EachIndexHasItsRequestAndResponsePrototypes) {
    for (const auto& r : methods()) {
        SCOPED_TRACE(r.service->name() + "." + r.name);
        Recording_Channel channel;
        auto stub = r.make_stub(&channel, -1);
        const MethodDescriptor* method = r.service->method(r.index);
        // The same object is expected, not just an equal one, which shows that the index leads to
        // exactly the class named in the table.
        EXPECT_EQ(&stub->GetRequestPrototype(method), r.request_prototype);
        EXPECT_EQ(&stub->GetResponsePrototype(method), r.response_prototype);
        // Compares the C++ class with the type the schema declares for the method, so the table
        // cannot agree with the generated code while both differ from the descriptor.
        EXPECT_EQ(r.request_prototype->GetDescriptor(), method->input_type());
        EXPECT_EQ(r.response_prototype->GetDescriptor(), method->output_type());
    }
}

// Each default method body has to report failure and still run `done`, because a caller waiting
// for the closure would otherwise never hear back.
TEST(ServiceStubs, ABareServiceFailsTheControllerAndRunsDoneOnce) {
    for (const auto& r : methods()) {
        SCOPED_TRACE(r.service->name() + "." + r.name);
        auto service = r.make_bare();
        Recording_Controller controller;
        Counting_Closure done;
        const auto [request, response] = r.call(*service, &controller, &done);
        // The text carries the method's own name, for example "Method session() not implemented.",
        // so reaching a neighbouring slot would show here as well.
        EXPECT_EQ(controller.failed_text, "Method " + r.name + "() not implemented.");
        EXPECT_EQ(controller.failures, 1);
        EXPECT_EQ(done.runs, 1);

        // Through dispatch, the same.
        Recording_Controller controller2;
        // A new closure and controller, so the counts start at 0 again and the results of the
        // direct call cannot hide a dispatch that did nothing.
        Counting_Closure done2;
        service->CallMethod(r.service->method(r.index), &controller2, request, response, &done2);
        EXPECT_EQ(controller2.failed_text, "Method " + r.name + "() not implemented.");
        EXPECT_EQ(done2.runs, 1);
    }
}

TEST(ServiceStubs, AStubDestroysItsChannelOnlyWhenItOwnsIt) {
    std::set<const google::protobuf::ServiceDescriptor*> done_services;
    for (const auto& r : methods()) {
        // The table has many rows per service but only one stub class for each, so the first row
        // of a service stands for it and the rest are passed over.
        if (!done_services.insert(r.service).second) continue;
        SCOPED_TRACE(r.service->name());
        // A way to construct the stub and the number of channel destructions expected once the
        // stub is gone. An ownership of -1 selects the constructor without that argument.
        struct Form {
            int ownership;
            int destroyed;
        };
        for (const Form form : {Form{Service::STUB_OWNS_CHANNEL, 1}, Form{Service::STUB_DOESNT_OWN_CHANNEL, 0}, Form{-1, 0}}) {
            int destroyed = 0;
            // On the heap, because the owning stub deletes it. The counter is a separate local, so
            // it can still be read when the channel no longer exists.
            auto* channel = new Recording_Channel(&destroyed);
            // The stub is a temporary, and reset() destroys it at once, so the count on the next
            // line already includes what its destructor did.
            r.make_stub(channel, form.ownership).reset();
            EXPECT_EQ(destroyed, form.destroyed) << "ownership " << form.ownership;
            // Deleting the channel raises the counter too, so it has to come after the check. For
            // an owning stub it is left out, since the channel is already deleted.
            if (!form.destroyed) delete channel;
        }
    }
    // Shows that the loop really reached all eight stub classes and that the filter above did not
    // pass over one.
    EXPECT_EQ(done_services.size(), 8u);
}

// A method index the service does not have is a programming error: the runtime's fatal log, which this protobuf
// build raises as a FatalException (uncaught, it ends the process). Debug builds stop one step earlier, at the
// check that the method belongs to the service.
TEST(ServiceStubs, AnIndexTheServiceDoesNotHaveIsFatal) {
    // Index 29 is the last one of UserAccountService, whose table lines run from 0 to 29.
    // SynchronizationService has only 0 and 1, so the number fits no slot there.
    const MethodDescriptor* foreign = pb::user::UserAccountService::descriptor()->method(29);
    Recording_Channel channel;
    pb::synchronization::SynchronizationService_Stub stub(&channel);
    Recording_Controller controller;
    Counting_Closure done;
    pb::synchronization::Sync_Request_ItemClasses request;
    pb::synchronization::Sync_Reply_ItemClasses response;
#ifdef NDEBUG
    const std::string fatal = "Bad method index; this should never happen.";
#else
    // Only the start of the message is compared; the rest of it depends on how the check spells
    // its second operand.
    const std::string fatal = "CHECK failed: (method->service()) == (";
#endif
    // The three entry points that look a method up by index. They share one list because each must
    // fail in the same way.
    const std::function<void()> calls[] = {
        [&] { stub.CallMethod(foreign, &controller, &request, &response, &done); },
        [&] { stub.GetRequestPrototype(foreign); },
        [&] { stub.GetResponsePrototype(foreign); },
    };
    Runtime_Log quiet;
    for (const auto& call : calls) {
        try {
            call();
            // Reached only when the call returns normally. Without it, an entry point that
            // accepted the foreign method would pass unnoticed.
            ADD_FAILURE() << "no fatal error";
        } catch (const google::protobuf::FatalException& e) {
            EXPECT_NE(std::string(e.what()).find(fatal), std::string::npos) << e.what();
        }
    }
    // The error has to come before anything is handed on: no call reached the channel and the
    // closure did not run.
    EXPECT_TRUE(channel.calls.empty());
    EXPECT_EQ(done.runs, 0);
}

// A stand-in for the RPC layer's channel: frames each call as the channel posts it (a byte with the method
// name's length, the name, the serialized request), keeps the body for the "service", and answers with the
// reply bytes scripted for that method name, parsed into the response before done runs.
class Framing_Channel : public RpcChannel {
public:
    explicit Framing_Channel(std::map<std::string, std::string> replies) : m_replies(std::move(replies)) {}
    void CallMethod(const MethodDescriptor* method, RpcController* controller, const Message* request, Message* response,
                    Closure* done) override {
        const std::string& name = method->name();
        // The length has to fit in one byte, so a name may have at most 255 characters.
        // "requestNewActivation" has 20, so its body starts with 0x14.
        bodies.push_back(std::string(1, static_cast<char>(name.size())) + name + request->SerializeAsString());
        // A method without a scripted reply makes at() throw, which fails the test at once instead
        // of yielding an empty response. Parsing clears the response first, so nothing from
        // earlier use remains in it.
        if (!response->ParseFromString(m_replies.at(name))) controller->SetFailed("reply does not parse");
        // Runs before CallMethod returns, and after a failed parse too. The test depends on this:
        // it reads the closure, controller and response right after the call and destroys the stub
        // at the end of the same statement.
        done->Run();
    }
    // One entry per call in calling order, so an index here matches the index in the test's list
    // of exchanges.
    std::vector<std::string> bodies;

private:
    std::map<std::string, std::string> m_replies;
};

// Goes full circle in four steps: Python encodes the replies, the stubs make the calls and parse
// them, Python decodes the framed requests, and both directions are compared. The two Python runs
// are batches around the calls, as the replies must exist before the first call and the bodies
// only exist after the last.
TEST(ServiceStubs, CallsReachTheServiceWithTheirNamesAndPurePythonRepliesComeBackParsed) {
    // One call with the type names Python needs to read its request and build its reply. `call`
    // also stores the address of the response it filled, so the loop can handle five different
    // types alike.
    struct Exchange {
        std::function<void(RpcChannel*, RpcController*, Closure*, Message** response)> call;
        const char* method;
        const char* request_type;
        const char* reply_type;
        const char* reply_text;
    };
    // The messages live in the test's scope, not in the lambdas, which capture them by reference.
    // The comparisons at the end still read the requests and responses long after the calls.
    pb::Session session;
    session.set_session("s1");
    pb::LoginStatus status;
    pb::user::AccountDataRequest data_request;
    data_request.set_session("s2");
    data_request.add_selector(pb::user::BASIC_INFO);
    data_request.add_selector(pb::user::METADATA);
    pb::user::UserAccountData data;
    pb::synchronization::Sync_Request_ItemClasses items_request;
    items_request.set_session("s3");
    items_request.add_classes()->set_itemclass(pb::synchronization::CONFIG);
    pb::synchronization::Sync_Reply_ItemClasses items;
    pb::vlchat::AuthenticatedUser chat_user;
    chat_user.set_session("s4");
    pb::vlchat::CreateAccountResponse chat_account;
    pb::management::user::Activation activation;
    activation.set_email("a@b.c");
    pb::management::user::UserManagementReturnCode activation_result;

    // The order matters: the bodies, the encoded replies and the `requests` array below are all
    // matched to this list by position.
    const Exchange exchanges[] = {
        {[&](RpcChannel* c, RpcController* ctl, Closure* d, Message** out) {
             // The stub exists only for this statement. That is enough because the channel answers
             // before returning, and the stub leaves the channel alone when it goes.
             pb::login::LoginService_Stub(c).session(ctl, &session, &status, d);
             *out = &status;
         },
         "session", "com.velmora.myvelmora.proto.Session", "com.velmora.myvelmora.proto.LoginStatus",
         R"(error: ERROR_SESSION_OK uuid: "u")"},
        {[&](RpcChannel* c, RpcController* ctl, Closure* d, Message** out) {
             // This reply covers nested messages and a map. The map has a single entry, so its
             // bytes do not depend on the order in which entries are written, and the exact
             // comparison further down can hold.
             pb::user::UserAccountService_Stub(c).getAccountData(ctl, &data_request, &data, d);
             *out = &data;
         },
         "getAccountData", "com.velmora.myvelmora.proto.user.AccountDataRequest",
         "com.velmora.myvelmora.proto.user.UserAccountData",
         R"(return_code { success: true } username: "n" phone: "1" user_metadata { metadata { key: "k" value: "v" } })"},
        {[&](RpcChannel* c, RpcController* ctl, Closure* d, Message** out) {
             pb::synchronization::SynchronizationService_Stub(c).requestServerItems(ctl, &items_request, &items, d);
             *out = &items;
         },
         "requestServerItems", "com.velmora.myvelmora.proto.synchronization.Sync_Request_ItemClasses",
         "com.velmora.myvelmora.proto.synchronization.Sync_Reply_ItemClasses",
         R"(status: IN_SYNC classes { itemclass: CONFIG version: "1" } globalversion: "g")"},
        {[&](RpcChannel* c, RpcController* ctl, Closure* d, Message** out) {
             pb::vlchat::ChatRequests_Stub(c).createAccount(ctl, &chat_user, &chat_account, d);
             *out = &chat_account;
         },
         "createAccount", "com.velmora.myvelmora.proto.vlchat.AuthenticatedUser",
         "com.velmora.myvelmora.proto.vlchat.CreateAccountResponse",
         R"(error_handling { return_code: CHATREQUESTRETURNCODE_SUCCESS } chat_credentials { domain: "d" username: "u" password: "p" })"},
        {[&](RpcChannel* c, RpcController* ctl, Closure* d, Message** out) {
             // The smallest request of the five, a single string field, which is why its whole
             // body can be written out by hand near the end.
             pb::management::user::UserManagementService_Stub(c).requestNewActivation(ctl, &activation, &activation_result, d);
             *out = &activation_result;
         },
         "requestNewActivation", "com.velmora.myvelmora.proto.management.user.Activation",
         "com.velmora.myvelmora.proto.management.user.UserManagementReturnCode", "success: true"},
    };

    // The replies, encoded by pure Python.
    std::vector<nlohmann::json> encode;
    for (const auto& e : exchanges) encode.push_back({{"op", "encode_text"}, {"message", e.reply_type}, {"text", e.reply_text}});
    const auto encoded = run_proto_check(encode);
    // Ends the test if an answer is missing, as the following loop indexes both lists with the
    // same number.
    ASSERT_EQ(encoded.size(), std::size(exchanges));
    std::map<std::string, std::string> replies;
    // Keyed by method name alone, without the service. This works because the five names differ;
    // two services with a method of the same name would overwrite each other's reply.
    for (size_t i = 0; i < std::size(exchanges); ++i) replies[exchanges[i].method] = unhex(encoded[i]["hex"].get<std::string>());

    Framing_Channel channel(replies);
    std::vector<const Message*> responses;
    for (const auto& e : exchanges) {
        // A new controller and closure for each exchange, so a failure or a second run is charged
        // to the right method.
        Recording_Controller controller;
        Counting_Closure done;
        // Stays null until the lambda sets it; the pointer is kept for the byte comparison and
        // refers to one of the messages declared at the top.
        Message* response = nullptr;
        e.call(&channel, &controller, &done, &response);
        EXPECT_EQ(done.runs, 1) << e.method;
        EXPECT_FALSE(controller.Failed()) << e.method;
        responses.push_back(response);
    }

    // The service side, pure Python, reads each body: the method's name and the request.
    std::vector<nlohmann::json> decode;
    for (size_t i = 0; i < std::size(exchanges); ++i)
        decode.push_back({{"op", "rpc_body"}, {"request", exchanges[i].request_type}, {"hex", hex(channel.bodies[i])}});
    const auto decoded = run_proto_check(decode);
    ASSERT_EQ(decoded.size(), std::size(exchanges));
    // Must follow the order of `exchanges`, since entry i is compared with the request decoded
    // from body i.
    const Message* requests[] = {&session, &data_request, &items_request, &chat_user, &activation};
    for (size_t i = 0; i < std::size(exchanges); ++i) {
        SCOPED_TRACE(exchanges[i].method);
        EXPECT_EQ(decoded[i]["method"], exchanges[i].method);
        // Python's reading of the body against the C++ request that was sent, which checks the
        // framing and the encoding together.
        EXPECT_EQ(decoded[i]["dump"], dump(*requests[i]));
        // Serializing the parsed response has to give back the very bytes Python produced, so no
        // field was lost or changed on the way in.
        EXPECT_EQ(hex(serialize(*responses[i])), encoded[i]["hex"]);
    }
    // A check that needs no Python: 0x14 is the name's length of 20, 0x0a the tag of field 1 as
    // length-delimited, and 0x05 the length of the address. The literal is split because the "a"
    // after \x05 would otherwise be read as another hex digit of the escape.
    EXPECT_EQ(hex(channel.bodies[4]), hex("\x14requestNewActivation\x0a\x05" "a@b.c"));
    // These read the values through the generated accessors. The comparisons above work on bytes
    // and dumps, while these show that the scripted texts ended up in the fields a caller would
    // ask for.
    EXPECT_EQ(status.error(), pb::ERROR_SESSION_OK);
    EXPECT_EQ(data.user_metadata().metadata().at("k"), "v");
    EXPECT_TRUE(data.return_code().success());
    EXPECT_EQ(items.status(), pb::synchronization::IN_SYNC);
    EXPECT_EQ(chat_account.chat_credentials().domain(), "d");
    EXPECT_TRUE(activation_result.success());
}

}  // namespace
}  // namespace velmcloud_pb_test
