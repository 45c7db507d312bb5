#include "velmcloud_sync_client_lib/src/lib/Sync_Decision_Helper.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <optional>
#include <set>

#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmcloud_sync_client_lib/src/lib/item_merge.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::sync {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

void info(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_INFO, "", 0);
}

bool contains(const std::vector<Item_Type>& types, Item_Type type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// One line per field at least 10 bytes (depths 0 and 1) or 50 bytes (deeper): number - depth+1 - size.
void print_fields(const Message& message, int depth)
{
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        size_t size = 0;
        bool printable = true;
        if (field->is_repeated()) {
            const int count = reflection->FieldSize(message, field);
            for (int n = 0; n < count; ++n) {
                switch (field->cpp_type()) {
                case FieldDescriptor::CPPTYPE_INT64:
                case FieldDescriptor::CPPTYPE_UINT64: size += 8; break;
                case FieldDescriptor::CPPTYPE_INT32:
                case FieldDescriptor::CPPTYPE_UINT32:
                case FieldDescriptor::CPPTYPE_ENUM: size += 4; break;
                case FieldDescriptor::CPPTYPE_BOOL: size += 1; break;
                case FieldDescriptor::CPPTYPE_STRING:
                    size += reflection->GetRepeatedString(message, field, n).size();
                    break;
                case FieldDescriptor::CPPTYPE_MESSAGE: {
                    const Message& element = reflection->GetRepeatedMessage(message, field, n);
                    size += element.ByteSizeLong();
                    print_fields(element, depth + 1);
                    break;
                }
                default: break;
                }
            }
        } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            if (!reflection->HasField(message, field))
                continue;
            const Message& sub = reflection->GetMessage(message, field);
            size = sub.ByteSizeLong();
            print_fields(sub, depth + 1);
        } else if (field->type() == FieldDescriptor::TYPE_STRING) {
            size = reflection->GetString(message, field).size();
        } else {
            printable = false;
        }
        const size_t threshold = depth <= 1 ? 10 : 50;
        if (printable && size >= threshold)
            info(std::to_string(field->number()) + " - " + std::to_string(depth + 1) + " - " + std::to_string(size));
    }
}

}  // namespace

void print_oversized_item(const Item& item, Item_Type type)
{
    std::string bytes;
    Item_Data copy;
    if (item.serialize(bytes) != Item_Error::no_error || !copy.ParseFromString(bytes)) {
        info("invalid item to print data");
        return;
    }
    info(std::string("--------- max size item (") + item_type_name(static_cast<uint32_t>(type)) + ") ---------");
    info("Size: " + std::to_string(bytes.size()));
    print_fields(copy, 0);
    info("--------- max size item ---------");
}

// Whether two copies of an item hold the same content: what the envelope says of its sync state (versions,
// flag, time of the change) left out.
bool same_content(const Item& a, const Item& b)
{
    Item_Data first = without_bookkeeping(a.data());
    Item_Data second = without_bookkeeping(b.data());
    for (Item_Data* data : {&first, &second}) {
        data->clear_sync_version_uuid();
        data->clear_last_known_version();
        data->clear_manipulated();
        data->clear_timestamp();
        data->clear_answered_version();
        data->clear_answered_fields();
    }
    return google::protobuf::util::MessageDifferencer::Equals(first, second);
}

bool items_equal_for_collision(Item_Type type, const std::string& local_text, const std::string& remote_text)
{
    auto local = Item::parse(local_text);
    auto remote = Item::parse(remote_text);
    if (!local || !remote)
        return false;
    return items_equal_for_collision(type, local->data(), remote->data());
}

bool items_equal_for_collision(Item_Type, const Item_Data& local, const Item_Data& remote)
{
    // What the last connection learnt of the server is not what the person typed; the sync state is nobody's.
    const std::optional<std::vector<std::string>> changed = changed_fields(local, remote);
    return changed && changed->empty();
}

Sync_Decision_Helper::Sync_Decision_Helper(std::shared_ptr<encryption::Encryption> encryption)
    : m_encryption(std::move(encryption))
{
}

bool Sync_Decision_Helper::read_reply(const std::shared_ptr<sync_pb::Sync_Reply_ItemClasses>& reply,
                                      Item_List& remote_items, const Status_Callback& status,
                                      account::Account_Data*, std::vector<Item_Type>& not_in_db)
{
    m_last_reply = reply;
    // A pass starts afresh: what an earlier pass read and left (one that ended early) says nothing of this reply.
    m_reply_classes.clear();
    m_unreadable_ids.clear();
    if (!reply || reply->classes_size() == 0)
        return true;
    for (const auto& entry : reply->classes()) {
        const Item_Type type = clamp_item_type(static_cast<uint32_t>(entry.itemclass()));
        if (entry.not_in_db())
            not_in_db.push_back(type);
        m_reply_classes.push_back(type);
        for (const auto& detail : entry.detail()) {
            // Parsed straight into the item the run keeps.
            auto item = std::make_shared<Item>();
            if (type == Item_Type::add_on) {
                if (!item->data().ParseFromString(detail.item_blob())) {
                    // Add-ons travel unencrypted, so any client of the account can store bytes that are no item:
                    // that one item is left as it is, on the service and here, and the rest of the reply syncs.
                    UUID id;
                    if (id.parse(detail.item_uuid()))
                        m_unreadable_ids.insert(id.bytes());
                    info("add-on item " + detail.item_uuid() + " does not parse - left as it is");
                    continue;
                }
            } else {
                const std::string plain = m_encryption->decrypt_with_hash(detail.item_blob());
                if (plain.empty() || !item->data().ParseFromString(plain)) {
                    if (status)
                        status(Sync_Status::unable_to_decrypt_remote_data);
                    remote_items.clear();
                    return false;
                }
            }
            // A service or another installation never speaks for this one's bookkeeping.
            item->data().clear_agreed_copy();
            item->data().clear_replaced_copy();
            remote_items.push_back(std::move(item));
        }
    }
    return true;
}

void Sync_Decision_Helper::pair_items(std::vector<Item_Pair>& pairs, Item_List& local, Item_List& remote,
                                      const std::vector<Item_Type>& not_in_db)
{
    pairs.reserve(pairs.size() + local.size() + remote.size());
    if (local.empty()) {
        // Nothing to match (a first download): every remote item is a pair of its own, in the reply's order.
        for (Item_Ptr& item : remote)
            pairs.push_back({nullptr, std::move(item)});
        remote.clear();
        return;
    }
    // (identifier, position) of every remote item whose identifier reads.
    std::vector<std::optional<Uuid_Bytes>> ids(remote.size());
    std::set<std::pair<Uuid_Bytes, size_t>> at;
    for (size_t i = 0; i < remote.size(); ++i) {
        Uuid_Bytes remote_id{};
        if (remote[i]->get_uuid(remote_id) == Item_Error::no_error) {
            ids[i] = remote_id;
            at.insert({remote_id, i});
        }
    }
    for (Item_Ptr& item : local) {
        Uuid_Bytes id{};
        Item_Type type = Item_Type::unknown;
        if (item->get_uuid(id) != Item_Error::no_error || item->get_type(type) != Item_Error::no_error)
            continue;
        // The service's copy did not parse: neither side is decided on, so this client's copy stays as it is.
        if (m_unreadable_ids.count(id) != 0)
            continue;
        if (contains(not_in_db, type)) {
            // The service lost this class: everything in it goes up again as new.
            item->set_manipulated(kItemAdded);
            pairs.push_back({std::move(item), nullptr});
            continue;
        }
        // The first remote item of this identifier; the last one takes its place, as the order of what is left
        // decides the order of the remote-only pairs.
        const auto first = at.lower_bound({id, 0});
        if (first == at.end() || first->first != id) {
            pairs.push_back({std::move(item), nullptr});
            continue;
        }
        const size_t i = first->second;
        const size_t last = remote.size() - 1;
        pairs.push_back({std::move(item), std::move(remote[i])});
        at.erase(first);
        if (i != last && ids[last]) {
            at.erase({*ids[last], last});
            at.insert({*ids[last], i});
        }
        remote[i] = std::move(remote.back());
        ids[i] = ids[last];
        remote.pop_back();
        ids.pop_back();
    }
    for (Item_Ptr& item : remote)
        pairs.push_back({nullptr, std::move(item)});
    remote.clear();
    local.clear();
}

void Sync_Decision_Helper::record_flag(const Item_Ptr& item, uint32_t flag)
{
    m_flag_changes.push_back({item, flag, copy_item(*item)});
}

size_t Sync_Decision_Helper::commit_flag_changes()
{
    size_t changed = 0;
    for (const Flag_Change& change : m_flag_changes) {
        Item& item = *change.item;
        uint32_t held = 0;
        const bool read = item.get_manipulated(held) == Item_Error::no_error;
        // Changed again while the upload was under way: that change is not in the account yet, and stays to be
        // sent (it keeps the version the service now holds, so the next pass sends it under a version of its own).
        if (read && held == kItemChanged && change.flag == kItemNotManipulated && !same_content(item, *change.as_sent))
            continue;
        if (!read || held != change.flag)
            ++changed;
        item.set_manipulated(change.flag);
        if (change.flag == kItemNotManipulated) {
            // In step: the agreed copy is the item itself, and an answer it carried is delivered.
            item.data().clear_agreed_copy();
            item.data().clear_answered_version();
            item.data().clear_answered_fields();
        }
    }
    m_flag_changes.clear();
    return changed;
}

void Sync_Decision_Helper::discard_flag_changes()
{
    m_flag_changes.clear();
}

sync_pb::Sync_ItemClasses_Data_Detail* Sync_Decision_Helper::add_class_detail(
    Item_Type type, sync_pb::Sync_Request_ItemClasses& request)
{
    const int index = static_cast<int>(type);
    sync_pb::Sync_ItemClasses_Data* entry = index >= 0 && index <= 8 ? m_class_entries[index] : nullptr;
    if (entry == nullptr) {
        entry = request.add_classes();
        if (index >= 0 && index <= 8) {
            entry->set_itemclass(static_cast<sync_pb::Item_Class>(index));
            m_class_entries[index] = entry;
        }
        const UUID version = UUID::random();
        if (m_account_data != nullptr)
            m_account_data->set_class_version(type, version);
        entry->set_version(version.to_string());
    }
    return entry->add_detail();
}

Item_Error Sync_Decision_Helper::fill_detail(sync_pb::Sync_ItemClasses_Data_Detail& detail, const Item& item)
{
    Uuid_Bytes id{};
    const Item_Error read = item.get_uuid(id);
    if (read != Item_Error::no_error)
        return read;
    detail.set_item_uuid(uuid_text(id));
    detail.set_item_version(UUID::random().to_string());
    std::string bytes;
    if (!without_bookkeeping(item.data()).SerializeToString(&bytes))
        return Item_Error::unable_to_serialize;
    Item_Type type = Item_Type::unknown;
    item.get_type(type);
    if (type != Item_Type::add_on) {
        bytes = m_encryption->encrypt_with_hash(bytes);
        if (bytes.empty())
            return Item_Error::no_error;
    }
    detail.set_item_blob(std::move(bytes));
    return Item_Error::no_error;
}

bool Sync_Decision_Helper::upload(Item_Type type, const Item& item, sync_pb::Sync_Request_ItemClasses& request,
                                  bool delete_on_server)
{
    m_request_grew = true;
    sync_pb::Sync_ItemClasses_Data_Detail* detail = add_class_detail(type, request);
    const bool filled = fill_detail(*detail, item) == Item_Error::no_error;
    if (delete_on_server)
        detail->set_item_delte_on_server(true);
    return filled;
}

// Types whose added copy meets the service's (the account's settings under their fixed id, a whisper list) or
// whose change meets its deletion elsewhere are settled without asking: the service's copy is taken, or this one
// goes up again.
bool Sync_Decision_Helper::settled_without_asking(Item_Type type)
{
    return type == Item_Type::whisper_list || type == Item_Type::config;
}

bool Sync_Decision_Helper::raise_collision(Item_Type type, const std::string& local_text,
                                           const std::string& remote_text, Collision_Options first,
                                           Collision_Options second, const Collision_Callback& collision)
{
    if (items_equal_for_collision(type, local_text, remote_text))
        return false;
    const Collision offered(remote_text, local_text, first, second);
    collision(offered);
    return true;
}

void Sync_Decision_Helper::decide_remote_only(const Item_Ptr& remote, Item_Manager& items)
{
    remote->set_manipulated(kItemNotManipulated);
    std::string text;
    if (remote->serialize(text) == Item_Error::no_error)
        items.add_pending_item(remote, std::move(text));
}

void Sync_Decision_Helper::decide_local_only(const Item_Ptr& local, Item_Manager& items,
                                             sync_pb::Sync_Request_ItemClasses& request,
                                             const Collision_Callback& collision,
                                             const std::vector<Item_Type>& not_in_db)
{
    Item_Type type = Item_Type::unknown;
    local->get_type(type);
    const bool unlisted = !contains(not_in_db, type) && !contains(m_reply_classes, type);
    uint32_t flag = 0;
    if (local->get_manipulated(flag) != Item_Error::no_error)
        flag = 0xffffffffu;
    // Read only where it is used: most local items of a long upload are already in step and need no id.
    const auto id = [&local] {
        Uuid_Bytes read{};
        local->get_uuid(read);
        return read;
    };
    switch (flag) {
    case kItemAdded:
        upload(type, *local, request, false);
        items.remember_new_item_id(id());
        record_flag(local, kItemNotManipulated);
        return;
    case kItemChanged: {
        std::string text;
        if (unlisted || local->serialize(text) != Item_Error::no_error)
            return;
        // Changed here in nothing but what a connection learnt, and deleted elsewhere: the deletion stands.
        const std::optional<Item_Data> base = agreed_copy_of(local->data());
        if (base && !settled_without_asking(type) && items_equal_for_collision(type, *base, local->data())) {
            if (items.remove_pending_item(id()) == Item_Error::no_error)
                record_flag(local, kItemNotManipulated);
            return;
        }
        // A whisper list or the account's settings changed here and gone from the service go up again: the
        // change is kept, the deletion elsewhere undone.
        if (settled_without_asking(type) ||
            !raise_collision(type, text, {}, Collision_Options::delete_item_locally, Collision_Options::use_local_item,
                             collision)) {
            upload(type, *local, request, false);
            record_flag(local, kItemNotManipulated);
        }
        return;
    }
    case kItemNotManipulated:
        if (unlisted)
            return;
        [[fallthrough]];
    case kItemDeleted:
        // The service no longer has it (or it was deleted here): it goes from this client too.
        if (items.remove_pending_item(id()) != Item_Error::no_error)
            return;
        if (unlisted)
            upload(type, *local, request, true);
        record_flag(local, kItemNotManipulated);
        return;
    default: record_flag(local, kItemNotManipulated); return;
    }
}

void Sync_Decision_Helper::decide_local_ahead(const Item_Pair& pair, Item_Manager& items,
                                              sync_pb::Sync_Request_ItemClasses& request)
{
    Item_Type type = Item_Type::unknown;
    uint32_t flag = 0;
    if (pair.remote->get_type(type) != Item_Error::no_error || pair.local->get_manipulated(flag) != Item_Error::no_error)
        return;
    pair.remote->set_manipulated(kItemNotManipulated);
    record_flag(pair.local, kItemNotManipulated);
    Uuid_Bytes remote_id{};
    pair.remote->get_uuid(remote_id);
    switch (flag) {
    case kItemAdded:
    case kItemChanged: upload(type, *pair.local, request, false); break;
    case kItemDeleted:
        upload(type, *pair.remote, request, true);
        items.remove_pending_item(remote_id);
        break;
    case kItemNotManipulated:
        items.update_pending_item(pair.remote->serialized());
        upload(type, *pair.remote, request, false);
        break;
    default: break;
    }
}

void Sync_Decision_Helper::decide_stored_unconfirmed(const Item_Pair& pair, const Uuid_Bytes& version,
                                                     sync_pb::Sync_Request_ItemClasses& request)
{
    record_flag(pair.local, kItemNotManipulated);
    if (same_content(*pair.local, *pair.remote))
        return;
    // Changed again since that upload, under the version the service already holds (a change keeps the version
    // while one is flagged): the other installations would take it as in step. It goes up with a version of its
    // own, derived from the stored one.
    Item_Type type = Item_Type::unknown;
    if (pair.local->get_type(type) != Item_Error::no_error)
        return;
    pair.local->set_last_known_version(version);
    pair.local->set_sync_version(UUID::random().bytes());
    upload(type, *pair.local, request, false);
}

void Sync_Decision_Helper::mark_replaced(const Item& ours, const Uuid_Bytes& our_version, const Item& theirs,
                                         Item& carrier)
{
    const Item_Data& answer = theirs.data();
    UUID answered;
    if (answer.answered_fields_size() == 0 || !answered.parse(answer.answered_version()) ||
        answered.bytes() != our_version)
        return;
    // The answer was made against this side's copy: what it replaced of it is said where it was made.
    const Item_Data mine = without_bookkeeping(ours.data());
    const std::optional<std::vector<std::string>> differ = changed_fields(mine, answer);
    if (!differ)
        return;
    for (const std::string& field : answer.answered_fields()) {
        if (std::find(differ->begin(), differ->end(), field) != differ->end()) {
            carrier.data().set_replaced_copy(mine.SerializeAsString());
            return;
        }
    }
}

bool Sync_Decision_Helper::merge_changes(Item_Type type, const Item_Pair& pair, Item_Manager& items,
                                         sync_pb::Sync_Request_ItemClasses& request)
{
    const std::optional<Item_Data> base = agreed_copy_of(pair.local->data());
    if (!base)
        return false;
    std::optional<Item_Merge> merge = merge_item_fields(*base, pair.local->data(), pair.remote->data());
    Uuid_Bytes remote_version{};
    if (!merge || !merge->clashes.empty() || pair.remote->get_sync_version(remote_version) != Item_Error::no_error)
        return false;
    // Both changes in one copy, the successor of the service's: it goes up, and this side holds it.
    auto merged = std::make_shared<Item>(std::move(merge->item));
    merged->set_last_known_version(remote_version);
    merged->set_manipulated(kItemNotManipulated);
    Uuid_Bytes derived_from{};
    if (pair.local->get_last_known_version(derived_from) == Item_Error::no_error)
        mark_replaced(*pair.local, derived_from, *pair.remote, *merged);
    const std::optional<std::vector<std::string>> ours = changed_fields(merged->data(), pair.remote->data());
    if (ours && ours->empty()) {
        // Nothing of this side's is left beyond the service's copy: that copy is taken as it is.
        merged->data().set_sync_version_uuid(pair.remote->data().sync_version_uuid());
        merged->data().clear_last_known_version();
    } else {
        upload(type, *merged, request, false);
    }
    items.update_pending_item(merged->serialized());
    record_flag(pair.local, kItemNotManipulated);
    return true;
}

void Sync_Decision_Helper::decide_conflict(const Item_Pair& pair, Item_Manager& items,
                                           sync_pb::Sync_Request_ItemClasses& request,
                                           const Collision_Callback& collision)
{
    Item_Type type = Item_Type::unknown;
    uint32_t flag = 0;
    if (pair.remote->get_type(type) != Item_Error::no_error || pair.local->get_manipulated(flag) != Item_Error::no_error)
        return;
    const std::string local_text = pair.local->serialized();
    const std::string remote_text = pair.remote->serialized();
    Uuid_Bytes remote_id{};
    pair.remote->get_uuid(remote_id);
    switch (flag) {
    case kItemAdded:
        if (!settled_without_asking(type) && raise_collision(type, local_text, remote_text, Collision_Options::add_item,
                                                             Collision_Options::move_to_local_item, collision))
            return;
        // The same content on both sides: this client adopts the service's copy without asking.
        pair.remote->set_manipulated(kItemNotManipulated);
        items.update_pending_item(pair.remote->serialized());
        upload(type, *pair.remote, request, false);
        record_flag(pair.local, kItemNotManipulated);
        return;
    case kItemChanged:
        // Changed on both sides: merged field by field against the copy both last agreed on; a field both changed
        // (or, without that copy, any that differs) is the person's to decide, and the item stays whole until then:
        // an upload of this side would drop the other's change without a word.
        if (merge_changes(type, pair, items, request))
            return;
        if (raise_collision(type, local_text, remote_text, Collision_Options::use_local_item,
                            Collision_Options::use_remote_item, collision))
            return;
        upload(type, *pair.local, request, false);
        pair.remote->set_manipulated(kItemNotManipulated);
        record_flag(pair.local, kItemNotManipulated);
        return;
    case kItemDeleted: {
        // Deleted here and changed elsewhere since: delete (this side) or keep the other's change. A deletion of
        // what the service holds as it was here when it was last in step (what a connection learnt aside) goes on
        // without asking.
        const Item_Data base = agreed_copy_of(pair.local->data()).value_or(without_bookkeeping(pair.local->data()));
        if (!items_equal_for_collision(type, base, pair.remote->data()) &&
            raise_collision(type, local_text, remote_text, Collision_Options::use_local_item,
                            Collision_Options::use_remote_item, collision))
            return;
        upload(type, *pair.remote, request, true);
        items.remove_pending_item(remote_id);
        pair.remote->set_manipulated(kItemNotManipulated);
        record_flag(pair.local, kItemNotManipulated);
        return;
    }
    case kItemNotManipulated: {
        // The service wins.
        Uuid_Bytes local_version{};
        if (pair.local->get_sync_version(local_version) != Item_Error::no_error)
            return;
        mark_replaced(*pair.local, local_version, *pair.remote, *pair.remote);
        pair.remote->set_last_known_version(local_version);
        pair.remote->set_manipulated(kItemNotManipulated);
        std::string text;
        if (pair.remote->serialize(text) == Item_Error::no_error &&
            items.update_pending_item(text) == Item_Error::no_error)
            record_flag(pair.local, kItemNotManipulated);
        return;
    }
    default: return;
    }
}

void Sync_Decision_Helper::build_request(const std::vector<Item_Pair>& pairs,
                                         std::shared_ptr<sync_pb::Sync_Request_ItemClasses>& request,
                                         Item_Manager& items, const Collision_Callback& collision,
                                         const Max_Size_Callback& max_size, account::Account_Data* account_data,
                                         const std::vector<Item_Type>& not_in_db)
{
    if (!request)
        request = std::make_shared<sync_pb::Sync_Request_ItemClasses>();
    items.prepare_pending();
    m_account_data = account_data;
    m_pending = false;
    m_flag_changes.clear();
    m_request_grew = true;  // measured before the first pair
    size_t request_size = 0;
    // What is sent is measured: this side's bookkeeping (the agreed copy of a changed item) never goes up.
    const auto sent_size = [](const Item& item) {
        const Item_Data& data = item.data();
        return data.has_agreed_copy() || data.has_replaced_copy() ? without_bookkeeping(data).ByteSizeLong()
                                                                  : data.ByteSizeLong();
    };
    for (const Item_Pair& pair : pairs) {
        if (pair.local && sent_size(*pair.local) > kLargestItem) {
            Item_Type type = Item_Type::unknown;
            if (pair.local->get_type(type) != Item_Error::no_error)
                type = Item_Type::unknown;
            Uuid_Bytes id{};
            pair.local->get_uuid(id);
            uint32_t flag = 0;
            const bool deleted = pair.local->get_manipulated(flag) == Item_Error::no_error && flag == kItemDeleted;
            if (!deleted) {
                print_oversized_item(*pair.local, type);
                if (max_size)
                    max_size(id, type);
                continue;
            }
        }
        m_pending = false;
        // The request grows only by uploads: its size is measured again only after one (the pairs already in
        // step at the head of a long upload would otherwise measure the whole request each).
        if (m_request_grew) {
            m_request_grew = false;
            request_size = request->ByteSizeLong();
        }
        if (request_size >= kRequestStopSize)
            break;
        if (!pair.local) {
            decide_remote_only(pair.remote, items);
            continue;
        }
        if (!pair.remote) {
            decide_local_only(pair.local, items, *request, collision, not_in_db);
            continue;
        }
        Uuid_Bytes local_version{};
        Uuid_Bytes remote_version{};
        const bool local_read = pair.local->get_sync_version(local_version) == Item_Error::no_error;
        const bool remote_read = local_read && pair.remote->get_sync_version(remote_version) == Item_Error::no_error;
        uint32_t flag = 0;
        const bool flag_read = pair.local->get_manipulated(flag) == Item_Error::no_error;
        if (local_read && remote_read && local_version == remote_version && !(flag_read && flag == kItemDeleted)) {
            // In step, unless a change is still flagged here: then its upload was stored but the answer lost.
            if (flag_read && (flag == kItemChanged || flag == kItemAdded))
                decide_stored_unconfirmed(pair, local_version, *request);
            continue;
        }
        Uuid_Bytes last_known{};
        const bool remote_version_read = pair.remote->get_sync_version(remote_version) == Item_Error::no_error;
        if (pair.local->get_last_known_version(last_known) == Item_Error::no_error && remote_version_read &&
            last_known == remote_version)
            decide_local_ahead(pair, items, *request);
        else
            decide_conflict(pair, items, *request, collision);
    }
    const size_t size = request->ByteSizeLong();
    if (size < kRequestStopSize)
        return;
    if (size >= kRequestDropSize) {
        logging::logMessage("sync request of " + std::to_string(size) + " bytes is too large - not sent",
                            logging::LogLevel_WARNING, "", 0);
        request.reset();
        m_flag_changes.clear();
        return;
    }
    m_pending = true;
}

void Sync_Decision_Helper::reset()
{
    std::fill(std::begin(m_class_entries), std::end(m_class_entries), nullptr);
    m_reply_classes.clear();
    m_unreadable_ids.clear();
}

bool Sync_Decision_Helper::reassign_new_item_ids(Item_Manager& items)
{
    int moved = 0;
    for (const Uuid_Bytes& old_id : items.new_item_ids()) {
        std::string text;
        if (items.get_item(Sync_Location::remote, old_id, text) != Item_Error::no_error)
            continue;
        auto item = Item::parse(text);
        Uuid_Bytes read_id{};
        if (!item || item->get_uuid(read_id) != Item_Error::no_error)
            continue;
        // A new identity for the item: fresh identifier and fresh version, uploaded as new by the next run.
        item->set_sync_version(UUID::random().bytes());
        item->data().clear_last_known_version();
        Uuid_Bytes fresh = UUID::random().bytes();
        item->set_uuid(fresh);
        Item_Error added = items.add_item(Sync_Location::remote, item->serialized(), false);
        if (added == Item_Error::default_item_conflict) {
            fresh = UUID::random().bytes();
            item->set_uuid(fresh);
            added = items.add_item(Sync_Location::remote, item->serialized(), true);
            Item_Type type = Item_Type::unknown;
            item->get_type(type);
            if (added == Item_Error::no_error && !items.contains_item(fresh, type))
                added = Item_Error::no_data;
        }
        if (added != Item_Error::no_error)
            continue;
        if (items.erase_item(Sync_Location::remote, old_id) == Item_Error::no_error)
            ++moved;
    }
    if (moved > 0)
        items.clear_pending();
    return moved > 0;
}

}  // namespace com::velmora::sync
