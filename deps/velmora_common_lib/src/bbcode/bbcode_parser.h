// The BB-code parser: turns a text into a tree of nodes against a dictionary of known tags.
#pragma once

#include "velmora_common_lib/src/bbcode/bbcode_model.h"

namespace com::velmora::bbcode {

// Clears `root` and fills it with the tree of `input`. Never fails: whatever is not a known, well-formed and
// permitted tag stays text, character for character (apart from the single line feeds that types with
// `trim_newlines` drop). `root_type` is the type tags must list in `parents` to open at the top level.
// The tree refers to `input`, `dictionary`'s tags and `root_type`; all three must outlive it.
void parse(StringRef input, const TagDictionary& dictionary, const NodeType& root_type, Node& root);

}  // namespace com::velmora::bbcode
