// The page's item actions ("applySyncableItemActions") as the account domain's tests send them.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "binding/property_map_values.h"
#include "shell/variant_type.h"

namespace binding_test {

// One action: 0 delete, 1 add, 2 update of an item of kind `type` (0 bookmark, 1 identity, 6 folder, 8 contact).
inline com::velmora::client::ui::PropertyMap itemAction(int32_t kind, int32_t type,
                                                        com::velmora::client::ui::PropertyMap object) {
  com::velmora::client::ui::PropertyMap out;
  out["action"] = kind;
  out["object_type"] = type;
  out["object"] = std::move(object);
  return out;
}

// The call's one argument: the list of actions.
inline std::function<void(com::velmora::cef::List_Value&)> actionsArgument(
    const std::vector<com::velmora::client::ui::PropertyMap>& actions) {
  return [actions](com::velmora::cef::List_Value& l) {
    auto list = com::velmora::cef::List_Value::create();
    for (size_t i = 0; i < actions.size(); ++i) {
      list->set_dictionary(i, com::velmora::client::ui::propertyMapToDictionary(actions[i]));
    }
    l.set_list(0, list);
  };
}

}  // namespace binding_test
