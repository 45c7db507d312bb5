// Page values to message values and back, in the renderer: the arguments of a page's call become the
// argument list of the message to the browser process, the values of an answer become the arguments of the
// page's function.
//
// Page to message: booleans, int32 integers, doubles and strings as such; integers from 2^31 to 2^32 - 1 as
// doubles (so every reader sees the number itself); arrays as lists; other objects as dictionaries. Null,
// undefined, functions and dates are null entries in lists and left out of dictionaries (a null member stays
// null). An object already on the path being converted (a cycle) and a container nested deeper than a
// message may carry become null. A conversion that would make the message larger than the layer carries
// stops and reports false.
#pragma once

#include "cef/renderer.h"
#include "cef/values.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// Sizes the list to the number of values and sets entry i from value i. False when the values do not fit
// in one message (the list is then incomplete and must not be sent).
bool v8ValuesToList(const cef::JS_Value_List& values, const cef::Ref_Ptr<cef::List_Value>& list);
// Appends one page value per entry: null, bool, int, double and string as such, dictionaries as new
// objects, lists as new arrays, anything else (binary) null. Needs an entered context.
void listToV8Values(const cef::Ref_Ptr<cef::List_Value>& list, cef::JS_Value_List& values);
// The same for the entries from `first` on (an answer's values behind its id and flag).
void listToV8Values(const cef::Ref_Ptr<cef::List_Value>& list, size_t first, cef::JS_Value_List& values);

// The same rules for one array or object, and back.
bool V8ArgsToListValue(const cef::JS_Value_List& arguments, const cef::Ref_Ptr<cef::List_Value>& list);
bool V8ArrayToListValue(const cef::Ref_Ptr<cef::JS_Value>& array, const cef::Ref_Ptr<cef::List_Value>& list);
bool V8ObjectToDictionaryValue(const cef::Ref_Ptr<cef::JS_Value>& object,
                               const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary);
void ListValueToV8Args(const cef::Ref_Ptr<cef::List_Value>& list, cef::JS_Value_List& arguments);
void ListValueToV8Array(const cef::Ref_Ptr<cef::List_Value>& list, const cef::Ref_Ptr<cef::JS_Value>& array);
void DictionaryValueToV8Object(const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary,
                               const cef::Ref_Ptr<cef::JS_Value>& object);

}  // namespace com::velmora::client::ui
