/*
 * Turns a collision into a question with readable values, and the person's answer back into a
 * decision and a local text. `collision_texts` reads the two serialised items and the offered
 * options; `question_of` picks the kind from the options, the presence of a remote item and the
 * deletion mark, then renders the fields through `fields_of` and `value_text`. `answer_of` asks
 * `question_of` again instead of taking a question from its caller, so the fields it settles come
 * from the collision itself. The functions share no changing state, so nothing has to be called
 * first.
 */
#include "sync/collision_questions.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <set>

#include "sync/item_serialisation.h"
#include "velmcloud_sync_client_lib/src/lib/item_merge.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace lib = ::com::velmora::sync;
namespace interfaces = ::com::velmora::interfaces;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The longest value text shown, and the most elements of a list.
constexpr size_t kLongestValue = 200;
constexpr int kMostElements = 20;

// Matches the exact schema name. A new secret field has to be added to this set, otherwise
// `value_text` returns its contents as ordinary text.
bool secret_field(const std::string& field) {
  static const std::set<std::string> secrets = {"server_password",   "default_channel_password", "channel_passwords",
                                                "unique_identity",   "vlchat_credentials",       "global_presence_token"};
  return secrets.count(field) > 0;
}

// Fields that hold the id of another item, shown by its name.
bool names_an_item(const std::string& field) {
  return field == lib::kParentField || field == lib::kSortOrderField || field == "identity";
}

// Finds the content message by reflection on the oneof, so the callers need no case per item kind.
// Null when no content is set. The pointer refers into `data` and lasts only as long as that
// message is alive and unchanged.
const Message* body_of(const Item_Data& data) {
  static const google::protobuf::OneofDescriptor* const content = Item_Data::descriptor()->FindOneofByName("item_content");
  const FieldDescriptor* field = data.GetReflection()->GetOneofFieldDescriptor(data, content);
  return field ? &data.GetReflection()->GetMessage(data, field) : nullptr;
}

std::string scalar_text(const Message& message, const FieldDescriptor* field, int index) {
  const auto* r = message.GetReflection();
  const bool repeated = field->is_repeated();
  // Protobuf reflection treats a singular getter on a repeated field, or the reverse, as a fatal
  // error, so each case chooses by `repeated`. For a singular field `index` is ignored and an
  // unset one gives its default, such as "0" or "false".
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return repeated ? r->GetRepeatedString(message, field, index) : r->GetString(message, field);
    case FieldDescriptor::CPPTYPE_BOOL:
      return (repeated ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field)) ? "true" : "false";
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(repeated ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(repeated ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(repeated ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(repeated ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field));
    case FieldDescriptor::CPPTYPE_ENUM:
      return (repeated ? r->GetRepeatedEnum(message, field, index) : r->GetEnum(message, field))->name();
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // An unset singular message yields the default instance, not null, so the look-up of its
      // name below needs no check.
      const Message& element = repeated ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field);
      // An entry with a name (a whisper list's, a hotkey's description) shows it; another its short form.
      if (const FieldDescriptor* name = element.GetDescriptor()->FindFieldByName("name");
          name && name->cpp_type() == FieldDescriptor::CPPTYPE_STRING && !name->is_repeated())
        return element.GetReflection()->GetString(element, name);
      return element.ShortDebugString();
    }
    // Floating-point fields have no case and show as an empty text.
    default: return {};
  }
}

// The mark is added on top of the limit: a text of 200 bytes stays whole, one of 201 keeps its
// first 200 and gains the ellipsis.
std::string bounded(std::string text) {
  if (text.size() > kLongestValue) text = text.substr(0, kLongestValue) + "…";
  return text;
}

// The field's value as the question shows it; a secret only as set or not.
std::string value_text(const Item_Data& data, const std::string& field, const Name_Of& name_of) {
  std::string text;
  bool set = false;
  // The parent and the sort order sit on the item itself, not in its content message, so they are
  // read before the body is searched by field name.
  if (field == lib::kParentField) {
    text = data.parent();
    set = !text.empty();
  } else if (field == lib::kSortOrderField) {
    text = data.sort_order();
    set = !text.empty();
  } else if (const Message* body = body_of(data)) {
    const FieldDescriptor* f = body->GetDescriptor()->FindFieldByName(field);
    // A name the body's type does not have gives an empty text, as does an item without content.
    if (f == nullptr) return {};
    if (f->is_repeated()) {
      const int count = body->GetReflection()->FieldSize(*body, f);
      set = count > 0;
      // A list of 25 shows its first 20 elements and then the ellipsis; `bounded` may still
      // shorten the joined text. `set` looks at the count, so a list of empty strings counts as
      // set.
      for (int i = 0; i < count && i < kMostElements; ++i) text += (i ? ", " : "") + scalar_text(*body, f, i);
      if (count > kMostElements) text += ", …";
    } else {
      text = scalar_text(*body, f, 0);
      set = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? body->GetReflection()->HasField(*body, f) : !text.empty();
    }
  }
  // This return comes before the name look-up and the shortening, so the caller receives only the
  // mark or an empty text, never a piece of the value.
  if (secret_field(field)) return set ? kSecretSet : "";
  if (names_an_item(field) && name_of && !text.empty()) {
    // An id whose item has no name, or is not found, stays visible as the id.
    const std::string name = name_of(text);
    if (!name.empty()) text = name;
  }
  return bounded(std::move(text));
}

}  // namespace

// Each kind keeps its name under a different field. A new kind with a name yields "" until it gets
// a case here.
std::string item_name_of(const Item_Data& data) {
  switch (data.item_content_case()) {
    case Item_Data::kBookmark: return data.bookmark().name();
    case Item_Data::kIdentity: return data.identity().id_name();
    case Item_Data::kWhisperlist: return data.whisperlist().name();
    case Item_Data::kHotkeyprofile: return data.hotkeyprofile().name();
    case Item_Data::kItemFolder: return data.item_folder().folder_name();
    case Item_Data::kContact: return data.contact().custom_name();
    default: return {};
  }
}

namespace {

// Keeps the order of `names`. The two items are whatever the caller compares: for a deletion one
// of them is the agreed copy, not a side of the collision.
std::vector<Field_Question> fields_of(const std::vector<std::string>& names, const Item_Data& here,
                                      const Item_Data& there, const Name_Of& name_of) {
  std::vector<Field_Question> fields;
  for (const std::string& name : names)
    fields.push_back({name, value_text(here, name, name_of), value_text(there, name, name_of), secret_field(name)});
  return fields;
}

// The fields both sides changed to other values: against the agreed copy where there is one, else every field
// that differs but the place among the siblings (a link the program sets by itself; this side's stays).
std::vector<std::string> clashes_of(const Item_Data& local, const Item_Data& remote) {
  if (const auto base = lib::agreed_copy_of(local)) {
    if (const auto merge = lib::merge_item_fields(*base, local, remote)) return merge->clashes;
  }
  // Reached without an agreed copy, or when the merge gives no result. Nobody can then tell which
  // side changed a field, so each difference counts as a clash.
  std::vector<std::string> differ = lib::changed_fields(local, remote).value_or(std::vector<std::string>{});
  differ.erase(std::remove(differ.begin(), differ.end(), std::string(lib::kSortOrderField)), differ.end());
  return differ;
}

// Empty bytes are a valid protobuf message with no field set, so the parse alone could not tell a
// missing item from a present one.
bool parsed(const std::string& text, Item_Data& data) { return !text.empty() && parse_item_data(text, data); }

}  // namespace

std::optional<Sync_Question> question_of(const lib::IConst_Collision& collision, const Name_Of& name_of) {
  const Collision_Texts texts = collision_texts(collision);
  Item_Data local, remote;
  // The local item carries the id, type and name of the question, so without it there is none. A
  // missing remote item is a legitimate case and only narrows the kinds possible below.
  if (!parsed(texts.local, local)) return std::nullopt;
  const bool has_remote = parsed(texts.remote, remote);
  Sync_Question question;
  question.uuid = local.item_uuid();
  question.type = static_cast<Item_Type>(local.item_type());
  question.name = item_name_of(local);
  // The agreed copy, where there is one, is the state before either side's change; the local item
  // stands in for it otherwise.
  const Item_Data base = lib::agreed_copy_of(local).value_or(lib::without_bookkeeping(local));
  if (texts.first == Collision_Options::use_local_item && texts.second == Collision_Options::use_remote_item &&
      has_remote) {
    if (question.name.empty()) question.name = item_name_of(remote);
    if (local.manipulated() == Item_Data::ITEM_DELETED) {
      question.kind = Sync_Question::Kind::deleted_here;
      // The left value is the one before the deletion, the right one what the other side made of
      // it, so the person sees what deleting would discard.
      question.fields = fields_of(lib::changed_fields(base, remote).value_or(std::vector<std::string>{}), base, remote,
                                  name_of);
    } else {
      question.kind = Sync_Question::Kind::both_changed;
      question.fields = fields_of(clashes_of(local, remote), local, remote, name_of);
    }
    return question;
  }
  if (texts.first == Collision_Options::delete_item_locally && texts.second == Collision_Options::use_local_item &&
      !has_remote) {
    question.kind = Sync_Question::Kind::deleted_there;
    // Without an agreed copy `base` comes from the local item itself and could show no change, so
    // the question is asked without fields.
    if (lib::agreed_copy_of(local))
      question.fields = fields_of(lib::changed_fields(base, local).value_or(std::vector<std::string>{}), local, base,
                                  name_of);
    return question;
  }
  return std::nullopt;
}

Collision_Texts collision_texts(const lib::IConst_Collision& collision) {
  Collision_Texts texts;
  // The references write through into the strings of `texts`, so the two getters below fill the
  // result directly.
  interfaces::String_Ref local(texts.local), remote(texts.remote);
  collision.get_local_item(local);
  collision.get_remote_item(remote);
  int first = 0;
  unsigned second = 0;
  collision.get_options(&first, &second);
  texts.first = static_cast<Collision_Options>(first);
  texts.second = static_cast<Collision_Options>(second);
  return texts;
}

std::vector<Field_Question> replaced_fields(const Item_Data& replaced, const Item_Data& now, const Name_Of& name_of) {
  const std::vector<std::string> differ = lib::changed_fields(replaced, now).value_or(std::vector<std::string>{});
  std::vector<std::string> kept_there;
  // The result is the overlap, in the order of the answered fields: with "name" and "parent"
  // answered and only "parent" differing, just "parent" is returned.
  for (const std::string& field : now.answered_fields())
    if (std::find(differ.begin(), differ.end(), field) != differ.end()) kept_there.push_back(field);
  return fields_of(kept_there, replaced, now, name_of);
}

std::optional<Collision_Answer> answer_of(const lib::IConst_Collision& collision,
                                          const std::vector<std::string>& keep_here, bool keep_item) {
  // No name function is passed, since only the kind and the field names are used here; the
  // rendered values are ignored.
  const std::optional<Sync_Question> question = question_of(collision);
  if (!question) return std::nullopt;
  const Collision_Texts texts = collision_texts(collision);
  switch (question->kind) {
    case Sync_Question::Kind::deleted_here:
      // For an item deleted here the local copy is the deletion, so using it confirms the deletion
      // and using the remote one brings the item back. `keep_here` plays no part for either kind
      // of deletion.
      return Collision_Answer{keep_item ? Collision_Options::use_remote_item : Collision_Options::use_local_item,
                              texts.local};
    case Sync_Question::Kind::deleted_there:
      return Collision_Answer{keep_item ? Collision_Options::use_local_item : Collision_Options::delete_item_locally,
                              texts.local};
    case Sync_Question::Kind::both_changed: break;
  }
  Item_Data local, remote;
  if (!parsed(texts.local, local) || !parsed(texts.remote, remote)) return std::nullopt;
  // What merges stays merged; of each clashing field the side the person chose.
  Item_Data answer = lib::without_bookkeeping(local);
  if (const auto base = lib::agreed_copy_of(local)) {
    if (auto merge = lib::merge_item_fields(*base, local, remote)) answer = std::move(merge->item);
  }
  // Marks left from an earlier answer would otherwise be passed on as if this answer had kept
  // those fields.
  answer.clear_answered_fields();
  // With "name" and "parent" clashing and `keep_here` holding only "name", "name" keeps the value
  // already in `answer` and is recorded as answered, while "parent" is copied from the remote
  // item. Names in `keep_here` that were not asked have no effect.
  for (const Field_Question& field : question->fields) {
    if (std::find(keep_here.begin(), keep_here.end(), field.field) != keep_here.end())
      answer.add_answered_fields(field.field);
    else
      lib::copy_field(answer, remote, field.field);
  }
  // A comparison that gives no result is not taken as equality; the merged copy is then used.
  const std::optional<std::vector<std::string>> ours = lib::changed_fields(answer, remote);
  // Nothing of this side's is left: the other's copy is taken as it is.
  if (ours && ours->empty()) return Collision_Answer{Collision_Options::use_remote_item, texts.local};
  // The version names the remote copy the kept fields won over, so it is set only together with at
  // least one such field.
  if (answer.answered_fields_size() > 0)
    answer.set_answered_version(remote.sync_version_uuid());
  else
    answer.clear_answered_version();
  return Collision_Answer{Collision_Options::use_local_item, answer.SerializeAsString()};
}

}  // namespace com::velmora::client::ui::sync
