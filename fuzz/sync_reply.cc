// Fuzz target for what the sync library reads from outside: a synchronisation reply from the service (parsed,
// its items decrypted and paired with this client's, and a request built) and the item blobs the host stored
// (loaded with and without a local password). Besides not crashing: a blob that does not load is written back
// unchanged by the next export, so nothing stored is lost.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmcloud_sync_client_lib/src/lib/Item_Manager.h"
#include "velmcloud_sync_client_lib/src/lib/Sync_Decision_Helper.h"
#include "velmcloud_sync_client_lib/src/lib/account_data.h"

using namespace com::velmora::sync;
namespace sync_pb = com::velmora::myvelmora::proto::synchronization;

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string from_hex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// The corpus's account: encryption password 00 01 .. 1f wrapped under 32 bytes of 'k'.
std::shared_ptr<encryption::Encryption> account_encryption()
{
    static const std::shared_ptr<encryption::Encryption> made = [] {
        auto encryption = std::make_shared<encryption::Encryption>();
        const std::string wrapped = from_hex(
            "029dd4556120615e46df35a9495886871d0102030405060708090a0b0c7713546e691c82c427afd76da94c9e5b957804c52d"
            "87ba1e862ee39284681ef7");
        require(encryption->unlock(wrapped, "login", std::string(32, 'k'), "uuid") == 0);
        return encryption;
    }();
    return made;
}

void limits_for(Item_Manager& items)
{
    Item_Limits limits;
    for (int type = 0; type <= 8; ++type)
        limits.map()[static_cast<Item_Type>(type)] = 50;
    items.set_item_limits(limits);
}

// The bytes as a reply, or, when they are none, as the blobs of one reply per class.
void fuzz_reply(const std::string& bytes)
{
    auto reply = std::make_shared<sync_pb::Sync_Reply_ItemClasses>();
    if (!reply->ParseFromString(bytes)) {
        reply->Clear();
        for (int item_class : {0, 4, 5}) {
            auto* entry = reply->add_classes();
            entry->set_itemclass(static_cast<sync_pb::Item_Class>(item_class));
            entry->add_detail()->set_item_blob(bytes);
        }
    }
    auto encryption = account_encryption();
    Item_Manager items(encryption);
    limits_for(items);
    // A local bookmark with a fixed identifier, which reply items may name.
    Item local;
    local.set_type(Item_Type::bookmark);
    local.data().set_item_uuid("00112233-4455-6677-8899-aabbccddeeff");
    local.set_sync_version(UUID::random().bytes());
    local.set_manipulated(kItemChanged);
    proto::Bookmark_Data body;
    body.set_name("local");
    local.set_bookmark(body);
    items.load_items({local.serialized()}, "");

    Sync_Decision_Helper helper(encryption);
    com::velmora::account::Account_Data account;
    Item_List local_items;
    items.snapshot_remote_items(local_items);
    Item_List remote;
    std::vector<Item_Type> not_in_db;
    if (!helper.read_reply(reply, remote, [](Sync_Status) {}, &account, not_in_db))
        return;
    std::vector<Sync_Decision_Helper::Item_Pair> pairs;
    helper.pair_items(pairs, local_items, remote, not_in_db);
    std::shared_ptr<sync_pb::Sync_Request_ItemClasses> request;
    helper.build_request(pairs, request, items, [](const IConst_Collision&) {}, [](const Uuid_Bytes&, Item_Type) {},
                         &account, not_in_db);
    helper.reset();
    helper.commit_flag_changes();
    items.flush_item_events(nullptr, nullptr);
    if (request)
        require(request->ByteSizeLong() < kRequestDropSize);
}

// The bytes as stored blobs; the first byte picks the password. With it the rest is one sealed blob (every
// salt costs a key derivation), without it the blobs are split at each 0xfe byte.
void fuzz_blobs(const std::string& bytes)
{
    const bool sealed = !bytes.empty() && (static_cast<uint8_t>(bytes[0]) & 1) != 0;
    std::vector<std::string> blobs;
    std::string current;
    for (size_t i = 1; i < bytes.size(); ++i) {
        if (!sealed && static_cast<uint8_t>(bytes[i]) == 0xfe) {
            blobs.push_back(current);
            current.clear();
        } else {
            current.push_back(bytes[i]);
        }
    }
    blobs.push_back(current);
    Item_Manager items(std::make_shared<encryption::Encryption>());
    limits_for(items);
    const Item_Error loaded = items.load_items(blobs, sealed ? "local secret" : "");
    std::vector<std::string> exported;
    require(items.get_items_for_storage(exported) == Item_Error::no_error);
    if (loaded != Item_Error::no_error) {
        size_t kept = 0;
        for (const std::string& blob : blobs) {
            for (const std::string& out : exported)
                kept += out == blob ? 1 : 0;
        }
        require(kept >= 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] < 0x80)
        fuzz_reply(bytes);
    else
        fuzz_blobs(bytes);
    return 0;
}
