/*
 * Merges two changed copies of an item over a base, field by field, and builds the smaller
 * operations (listing differences, copying one field, stripping bookkeeping) on the same
 * comparisons. The folder and place go through a small table of accessors, while body fields are
 * walked by protobuf reflection, so a field added to a body message takes part without a change
 * here. Reading or swapping body fields needs both items to hold the same kind of body, so
 * same_kind is checked before any body is touched. Calls share nothing but constant descriptors
 * and the table.
 */
#include "velmcloud_sync_client_lib/src/lib/item_merge.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <memory>

namespace com::velmora::sync {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Null when the item has no body set, so callers other than learnt must have passed same_kind
// first.
const FieldDescriptor* body_field(const Item_Data& data)
{
    static const google::protobuf::OneofDescriptor* const content =
        Item_Data::descriptor()->FindOneofByName("item_content");
    return data.GetReflection()->GetOneofFieldDescriptor(data, content);
}

// A copy of `message` holding only `field` (unknown fields dropped).
std::unique_ptr<Message> only(const Message& message, const FieldDescriptor* field)
{
    std::unique_ptr<Message> copy(message.New());
    copy->CopyFrom(message);
    const auto* descriptor = copy->GetDescriptor();
    const auto* reflection = copy->GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        if (descriptor->field(i) != field)
            reflection->ClearField(copy.get(), descriptor->field(i));
    }
    // The differencer compares unknown fields too: one left on a single side would make each known
    // field look changed.
    reflection->MutableUnknownFields(copy.get())->Clear();
    return copy;
}

// A field left unset and one set to its default value say the same.
bool same_value(const Message& a, const Message& b, const FieldDescriptor* field)
{
    // Reducing both messages to one field lets a whole-message comparison answer for that field
    // alone. A repeated field is compared as a list, so the same elements in another order count
    // as a change.
    return google::protobuf::util::MessageDifferencer::Equivalent(*only(a, field), *only(b, field));
}

// The item's folder and place: envelope fields the person saves.
struct Envelope_Field {
    const char* name;
    const std::string& (Item_Data::*get)() const;
    void (Item_Data::*set)(const std::string&);
    // Where both sides changed it to other values, whether the person is asked. The place among the siblings is a
    // link the program also sets by itself (an item added to the folder links its former last entry to it): two
    // additions in one folder on two sides both relink that entry. This side's link stays; an entry a broken chain
    // leaves out is still listed.
    bool asked;
};
// The casts pick the const std::string& overload of each setter. The table's order is also the
// order in which these names come in the results, ahead of the body's fields.
const Envelope_Field kEnvelopeFields[] = {
    {kParentField, &Item_Data::parent, static_cast<void (Item_Data::*)(const std::string&)>(&Item_Data::set_parent),
     true},
    {kSortOrderField, &Item_Data::sort_order,
     static_cast<void (Item_Data::*)(const std::string&)>(&Item_Data::set_sort_order), false},
};

// The names count only inside a bookmark body; in a body of another kind, or with none, a field so
// named is treated as the person's own.
bool learnt(const FieldDescriptor* body, const std::string& name)
{
    if (body == nullptr || body->number() != Item_Data::kBookmarkFieldNumber)
        return false;
    return name == "resolved_server_nickname" || name == "server_icon" || name == "server_uid";
}

// Both bodies of one kind, and that kind set.
bool same_kind(const Item_Data& a, const Item_Data& b)
{
    return a.item_content_case() == b.item_content_case() && a.item_content_case() != Item_Data::ITEM_CONTENT_NOT_SET;
}

}  // namespace

std::optional<Item_Merge> merge_item_fields(const Item_Data& base, const Item_Data& local, const Item_Data& remote)
{
    // From here on both bodies are set and of one message type, which the reflection calls and
    // SwapFields below rely on.
    if (!same_kind(local, remote))
        return std::nullopt;
    Item_Merge merge;
    // The merge starts as the local item and is overwritten only where the remote value wins, so
    // whatever is not touched below keeps its local value.
    merge.item = without_bookkeeping(local);
    // A base of another kind knows none of the fields: each that differs is a clash.
    const bool base_known = same_kind(base, local);
    const FieldDescriptor* const field_of_body = body_field(local);
    for (const Envelope_Field& f : kEnvelopeFields) {
        const std::string& l = (local.*f.get)();
        const std::string& r = (remote.*f.get)();
        if (l == r)
            continue;
        // With base "A", local "A" and remote "B", only the remote moved the item and "B" is
        // taken. With local "B" and remote "A", neither branch applies and the local "B" stays
        // unreported. With "B" and "C" the folder is a clash, while the place quietly keeps the
        // local link.
        if (base_known && l == (base.*f.get)()) {
            (merge.item.*f.set)(r);
            merge.taken_from_remote.push_back(f.name);
        } else if ((!base_known || r != (base.*f.get)()) && f.asked) {
            merge.clashes.push_back(f.name);
        }
    }
    const auto* reflection = Item_Data::GetReflection();
    const Message& local_body = reflection->GetMessage(local, field_of_body);
    const Message& remote_body = reflection->GetMessage(remote, field_of_body);
    // The merged item already holds this kind of body, so this returns the existing one rather
    // than switching the oneof and losing the local values.
    Message* merged_body = reflection->MutableMessage(&merge.item, field_of_body);
    const auto* descriptor = local_body.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (same_value(local_body, remote_body, field))
            continue;
        // base_known is tested first because a base without this body would read as a default
        // message, and its empty fields would pass for agreed values.
        const bool local_as_base = base_known && same_value(reflection->GetMessage(base, field_of_body), local_body, field);
        const bool remote_as_base =
            base_known && same_value(reflection->GetMessage(base, field_of_body), remote_body, field);
        // An ordinary field goes to the remote only if the local side left it alone. A learnt
        // field goes there whenever the remote differs from the base: base "x", local "y", remote
        // "z" gives "z", while remote "x" leaves "y". With an unknown base the remote's learnt
        // value wins.
        const bool take_remote = learnt(field_of_body, field->name()) ? !remote_as_base : local_as_base;
        if (take_remote) {
            // SwapFields exchanges values both ways and needs a message it may change, so a
            // scratch copy stands in for the const remote. A field unset there becomes unset in
            // the merge as well.
            std::unique_ptr<Message> theirs(remote_body.New());
            theirs->CopyFrom(remote_body);
            merged_body->GetReflection()->SwapFields(merged_body, theirs.get(), {field});
            if (!learnt(field_of_body, field->name()))
                merge.taken_from_remote.push_back(field->name());
        } else if (!remote_as_base && !learnt(field_of_body, field->name())) {
            // Nothing is written for a clash: the merged body still has the local value.
            merge.clashes.push_back(field->name());
        }
    }
    merge.item.set_timestamp(std::max(local.timestamp(), remote.timestamp()));
    return merge;
}

// The place among the siblings is listed here like any other field, although a merge never reports
// it as a clash. An empty list means no difference, which is distinct from no result.
std::optional<std::vector<std::string>> changed_fields(const Item_Data& a, const Item_Data& b)
{
    if (!same_kind(a, b))
        return std::nullopt;
    std::vector<std::string> changed;
    for (const Envelope_Field& f : kEnvelopeFields) {
        if ((a.*f.get)() != (b.*f.get)())
            changed.push_back(f.name);
    }
    const FieldDescriptor* const field_of_body = body_field(a);
    const auto* reflection = Item_Data::GetReflection();
    const Message& first = reflection->GetMessage(a, field_of_body);
    const Message& second = reflection->GetMessage(b, field_of_body);
    const auto* descriptor = first.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (!learnt(field_of_body, field->name()) && !same_value(first, second, field))
            changed.push_back(field->name());
    }
    return changed;
}

bool learnt_field(const Item_Data& item, const std::string& field)
{
    return learnt(body_field(item), field);
}

bool copy_field(Item_Data& to, const Item_Data& from, const std::string& field)
{
    // The envelope names are matched before the kinds are compared, so folder and place can be
    // copied even between items with different bodies.
    for (const Envelope_Field& f : kEnvelopeFields) {
        if (field == f.name) {
            (to.*f.set)((from.*f.get)());
            return true;
        }
    }
    if (!same_kind(to, from))
        return false;
    const FieldDescriptor* const field_of_body = body_field(to);
    const auto* reflection = Item_Data::GetReflection();
    Message* body = reflection->MutableMessage(&to, field_of_body);
    const FieldDescriptor* named = body->GetDescriptor()->FindFieldByName(field);
    // An unknown name leaves `to` as it was, since only its existing body has been looked up so
    // far.
    if (named == nullptr)
        return false;
    std::unique_ptr<Message> source(body->New());
    source->CopyFrom(reflection->GetMessage(from, field_of_body));
    body->GetReflection()->SwapFields(body, source.get(), {named});
    return true;
}

std::optional<Item_Data> agreed_copy_of(const Item_Data& item)
{
    if (!item.has_agreed_copy())
        return std::nullopt;
    Item_Data agreed;
    if (!agreed.ParseFromString(item.agreed_copy()))
        return std::nullopt;
    return agreed;
}

Item_Data without_bookkeeping(Item_Data item)
{
    item.clear_agreed_copy();
    item.clear_replaced_copy();
    return item;
}

Item_Data agreed_form(Item_Data item)
{
    // The argument is moved out and the result assigned back, so `item` is whole again before the
    // next lines clear more of it.
    item = without_bookkeeping(std::move(item));
    item.clear_answered_version();
    item.clear_answered_fields();
    return item;
}

}  // namespace com::velmora::sync
