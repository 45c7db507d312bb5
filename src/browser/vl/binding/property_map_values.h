// The one conversion between the API's values (PropertyMap, VariantType and the result types of the
// continuations) and the browser layer's message values, in both directions. Everything that puts an API
// value into a "vlclient_callback", "vlclient_persistent_callback" or "vlclient_event" message goes through
// here, and so does every dictionary a page sends.
//
// Towards the page: bool as bool; 16- and 32-bit integers as int (a uint32 of 2^31 or more arrives
// negative, with the same bits); 64-bit integers, float and double as double (nearest); time points as
// milliseconds since the epoch (double, truncated toward zero); strings as strings; maps as dictionaries;
// every vector, a vector of doubles included, as a list of its elements so encoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "cef/values.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// A system-clock time point counted in microseconds: the time values of the API's results.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A new dictionary with one entry per property (keys unchanged, values by dictionarySetVariant).
cef::Ref_Ptr<cef::Dictionary_Value> propertyMapToDictionary(const PropertyMap& map);
// Adds one entry per property to the dictionary. Nested maps and vectors are set as empty containers first
// and filled where they stand: the layer walks a container that is set into another (it refuses cycles), and
// an empty one costs no walk, so a long list of maps is not walked again at every level.
void fillDictionary(cef::Dictionary_Value& dictionary, const PropertyMap& map);
// A new list with one entry per map, each a dictionary as above.
cef::Ref_Ptr<cef::List_Value> propertyMapsToList(const std::vector<PropertyMap>& maps);
// Sets one dictionary entry from a value: the empty alternative gives a null entry under the key.
void dictionarySetVariant(cef::Dictionary_Value& dictionary, const std::string& key, const VariantType& value);
// Sets one list entry from a value, by the same rules.
void listSetVariant(cef::List_Value& list, size_t index, const VariantType& value);
// The senders' forms: a dictionary made from the map set at the index of the list (the list grows with
// nulls); a map as a dictionary entry; a text at a list index. A null target does nothing.
void listSetPropertyMap(const cef::Ref_Ptr<cef::List_Value>& list, int index, PropertyMap map);
void dictionarySetPropertyMap(const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary, const std::string& key,
                              PropertyMap map);
void listSetString(const cef::Ref_Ptr<cef::List_Value>& list, int index, const std::string& text);
// A new single value holding the value's content, by the same rules (the empty alternative gives null).
cef::Ref_Ptr<cef::Value> variantToCefValue(const VariantType& value);

// A page's dictionary as a PropertyMap; never fails. By entry kind: bool; int as int32; a double holding
// a finite whole number becomes the first of int32, uint32, int64, uint64 whose range holds it, any other
// double (fractions, NaN, the infinities, values beyond every range) stays double; string; dictionary
// recursively; a list takes its element type from its first element (bool, string or PropertyMap; a list
// of numbers is int32 when it starts with an int and every element is an int32 exactly, else double; later
// elements of other kinds read as that type's default); null, binary, an empty list and a list starting
// with null, binary or a list give the empty alternative.
PropertyMap dictionaryToPropertyMap(const cef::Dictionary_Value& dictionary);

// ---- result values into list entries (the encodings of the continuation messages) ----

inline void listSetValue(cef::List_Value& list, size_t i, bool v) { list.set_bool(i, v); }
inline void listSetValue(cef::List_Value& list, size_t i, int32_t v) { list.set_int(i, v); }
inline void listSetValue(cef::List_Value& list, size_t i, uint32_t v) { list.set_int(i, static_cast<int32_t>(v)); }
inline void listSetValue(cef::List_Value& list, size_t i, uint16_t v) { list.set_int(i, static_cast<int32_t>(v)); }
inline void listSetValue(cef::List_Value& list, size_t i, int64_t v) { list.set_double(i, static_cast<double>(v)); }
inline void listSetValue(cef::List_Value& list, size_t i, uint64_t v) { list.set_double(i, static_cast<double>(v)); }
inline void listSetValue(cef::List_Value& list, size_t i, float v) { list.set_double(i, static_cast<double>(v)); }
inline void listSetValue(cef::List_Value& list, size_t i, double v) { list.set_double(i, v); }
inline void listSetValue(cef::List_Value& list, size_t i, TimePoint v) {
  list.set_double(i, static_cast<double>(v.time_since_epoch().count() / 1000));
}
inline void listSetValue(cef::List_Value& list, size_t i, const std::string& v) { list.set_string(i, v); }
inline void listSetValue(cef::List_Value& list, size_t i, const char* v) { list.set_string(i, v ? v : ""); }
inline void listSetValue(cef::List_Value& list, size_t i, const PropertyMap& v) {
  auto dictionary = cef::Dictionary_Value::create();
  list.set_dictionary(i, dictionary);
  fillDictionary(*dictionary, v);
}
inline void listSetValue(cef::List_Value& list, size_t i, const VariantType& v) { listSetVariant(list, i, v); }
// Fills an empty list with the vector's elements, element k encoded as its type says (std::vector<bool> has
// its own form: its elements are no references).
void fillList(cef::List_Value& list, const std::vector<bool>& v);
template <class T>
void fillList(cef::List_Value& list, const std::vector<T>& v) {
  list.set_size(v.size());
  for (size_t k = 0; k < v.size(); ++k) listSetValue(list, k, v[k]);
}
// A vector as a new list.
template <class T>
cef::Ref_Ptr<cef::List_Value> vectorToList(const std::vector<T>& v) {
  auto list = cef::List_Value::create();
  fillList(*list, v);
  return list;
}
// A vector as a list entry: the list is set empty, then filled (see fillDictionary).
template <class T>
void listSetValue(cef::List_Value& list, size_t i, const std::vector<T>& v) {
  auto entry = cef::List_Value::create();
  list.set_list(i, entry);
  fillList(*entry, v);
}

}  // namespace com::velmora::client::ui
