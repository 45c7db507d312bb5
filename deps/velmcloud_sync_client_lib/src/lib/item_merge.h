// Field-by-field merge of an item changed on two sides against the copy both sides last agreed on: where each
// side changed other fields both changes stay, where both changed one field to different values it is a clash the
// person decides. What a connection learnt by itself (a bookmark's server address as it resolved, the server's
// icon and unique id) and the envelope's sync state (versions, flag, the change's time) are nobody's change: they
// never clash, and nor does the place among the siblings (a link the program relinks by itself as items are added
// beside it: this side's stays). A field is a top-level field of the item's body (a repeated one as a whole), or
// the item's folder ("parent") or place among its siblings ("sort_order").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmcloud_sync_client_lib/src/lib/item.h"

namespace com::velmora::sync {

// The envelope fields the person saves, under the names the merge gives them.
inline constexpr char kParentField[] = "parent";
inline constexpr char kSortOrderField[] = "sort_order";

struct Item_Merge {
    // The local envelope (identifier, versions, flag) with every field merged; where a field clashes, the local
    // value stands. Its change time is the later of the two.
    Item_Data item;
    // The fields both sides changed to different values, in field order; empty when the merge is whole.
    std::vector<std::string> clashes;
    // The fields the remote side changed and this one did not: the merge took them from there.
    std::vector<std::string> taken_from_remote;
};

// Merges `local` and `remote` over `base`. Nothing when they hold bodies of different kinds (or none): then the
// whole item is the clash.
std::optional<Item_Merge> merge_item_fields(const Item_Data& base, const Item_Data& local, const Item_Data& remote);

// The names of the fields in which `a` and `b` differ (what merge_item_fields compares), learnt fields left out.
// Nothing when their bodies are of different kinds.
std::optional<std::vector<std::string>> changed_fields(const Item_Data& a, const Item_Data& b);

// Whether the field of that name was learnt by a connection rather than saved by the person.
bool learnt_field(const Item_Data& item, const std::string& field);

// Sets `field` of `to` to the value it has in `from` (both with bodies of one kind); false for a name that is no
// field of the body.
bool copy_field(Item_Data& to, const Item_Data& from, const std::string& field);

// The copy both sides last agreed on that `item` keeps (its agreed_copy), when it keeps a readable one.
std::optional<Item_Data> agreed_copy_of(const Item_Data& item);
// `item` without this installation's bookkeeping (agreed and replaced copies): what is sent or compared.
Item_Data without_bookkeeping(Item_Data item);
// The form kept as the agreed copy: `item` without bookkeeping and without an answer it carried.
Item_Data agreed_form(Item_Data item);

}  // namespace com::velmora::sync
