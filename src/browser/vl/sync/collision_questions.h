// What a collision the sync library could not settle asks the person, and the copy their answer makes. The
// library merged what it could (a change on each side in other fields); what is left is asked with both values:
// a field both sides changed to different values, or a deletion on one side against a change on the other. A
// secret (a password, an identity's key) is never shown: only whether it is set, and that the two differ.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/item_serialisation.h"
#include "sync/sync_items.h"
#include "velmcloud_sync_client_lib/src/lib/collision.h"

namespace com::velmora::client::ui::sync {

struct Field_Question {
  std::string field;  // the item's field, as the library's merge names it ("name", "parent", "server_password")
  std::string here;   // its value on this computer, as text ("" none); for a secret "" or kSecretSet
  std::string there;  // its value elsewhere, likewise
  bool secret = false;
  bool operator==(const Field_Question&) const = default;
};

struct Sync_Question {
  enum class Kind {
    both_changed,   // each side changed `fields` to other values: per field, this side's or the other's
    deleted_here,   // deleted here, changed elsewhere (`fields`, their new values): delete it, or keep theirs
    deleted_there,  // changed here (`fields`), deleted elsewhere: keep this side's, or delete it
  };
  Kind kind = Kind::both_changed;
  std::string uuid;
  Item_Type type = Item_Type::unknown;
  std::string name;  // the item's name (this side's, else the other's)
  std::vector<Field_Question> fields;
};

// A collision's two texts (serialised Item_Data; the remote one empty when the service no longer has the item)
// and the two decisions it offers.
struct Collision_Texts {
  std::string local;
  std::string remote;
  Collision_Options first = Collision_Options::delete_item_locally;
  Collision_Options second = Collision_Options::use_local_item;
};
Collision_Texts collision_texts(const ::com::velmora::sync::IConst_Collision& collision);

// The text a set secret shows as.
inline constexpr char kSecretSet[] = "set";

// Names what an item field refers to by id (a bookmark's folder, the identity it connects with); "" keeps the id.
using Name_Of = std::function<std::string(const std::string& id)>;

// The question a collision asks; nothing for one that is settled without asking (an addition met by the same id).
std::optional<Sync_Question> question_of(const ::com::velmora::sync::IConst_Collision& collision,
                                         const Name_Of& name_of = {});

// The fields in which `now` (the copy a person's answer on another installation made) replaced this side's
// `replaced`: those the answer kept there (its answered fields) that differ; `here` this side's value, `there` the
// answer's.
std::vector<Field_Question> replaced_fields(const Item_Data& replaced, const Item_Data& now, const Name_Of& name_of = {});
// The item's name, whatever its kind ("" for a kind without one).
std::string item_name_of(const Item_Data& data);

// What an answer hands the library: the decision, and the local copy to decide with.
struct Collision_Answer {
  Collision_Options option = Collision_Options::use_local_item;
  std::string local_text;  // the collision's own local text, or the merged copy
};
// The answer of the person: `keep_here` names the fields of a both_changed question whose value on this computer
// stays (the others take the other side's); `keep_item` tells for a deletion whether the changed item stays. The
// merged copy of a both_changed answer carries the fields kept here and the version they were kept over, so that
// the installation whose value was replaced says so. Nothing when the collision asks no question.
std::optional<Collision_Answer> answer_of(const ::com::velmora::sync::IConst_Collision& collision,
                                          const std::vector<std::string>& keep_here, bool keep_item);

}  // namespace com::velmora::client::ui::sync
