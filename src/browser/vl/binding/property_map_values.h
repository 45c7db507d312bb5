// PropertyMap and VariantType values as the browser layer's message values, for the event and result
// messages that leave the browser process: integers up to 32 bits as ints (unsigned 32-bit with the same
// bits), 64-bit integers and doubles as doubles, texts as strings, maps as dictionaries, vectors as lists.
#pragma once

#include <string>

#include "cef/values.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// A new dictionary filled from the map, set at the index of the list (the list grows with nulls).
void listSetPropertyMap(const cef::Ref_Ptr<cef::List_Value>& list, int index, PropertyMap map);
// One entry by the value's alternative; an empty value is a null entry, a valueless one is left out.
void dictionarySetVariant(const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary, const std::string& key,
                          const VariantType& value);
void dictionarySetPropertyMap(const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary, const std::string& key,
                              PropertyMap map);
void listSetString(const cef::Ref_Ptr<cef::List_Value>& list, int index, const std::string& text);
// The value by the same rules (null for an empty or valueless one).
cef::Ref_Ptr<cef::Value> variantToCefValue(const VariantType& value);
// The map as a new dictionary.
cef::Ref_Ptr<cef::Dictionary_Value> propertyMapToDictionary(const PropertyMap& map);

}  // namespace com::velmora::client::ui
