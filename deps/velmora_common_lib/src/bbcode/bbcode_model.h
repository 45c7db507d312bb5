// The BB-code document model: node categories, tag descriptors, the tag dictionary and the parse tree's nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velmora_common_lib/src/string_ref.h"

namespace com::velmora::bbcode {

// Decides whether the value of an opening tag (or a link's content) is acceptable.
using ValueCheck = std::function<bool(StringRef)>;

// A category of nodes; tags list the categories they may open inside.
struct NodeType {
    std::string name;
    // Text standing directly inside a node of this type loses one leading and one trailing line feed.
    bool trim_newlines = false;
};

// How a tag is closed.
enum class Closing : int32_t {
    single = 0,    // never closed, has no content; "[/name]" is not a tag
    paired = 1,    // closed by "[/name]"
    implicit = 2,  // closed by the next opening of the same tag, an enclosing closing tag or the end of the text
};

// Descriptor of one tag. Tags are compared by identity (address), so they must outlive every dictionary,
// tree and renderer table that refers to them.
struct Tag {
    std::string name;                      // lower case; what follows "[" or "[/" in the source
    const NodeType* type = nullptr;        // the type of the nodes this tag makes
    std::set<const NodeType*> parents;     // the innermost open node must be of one of these types
    ValueCheck value_check;                // may be empty; a tag without one takes no "=value"
    int32_t requires_value = 0;            // 1: only the "[name=value]" form opens the tag
    Closing closing = Closing::paired;
    bool renders_children = true;          // the renderer writes the children between open and close output
    bool content_is_value = false;         // without a value, the raw content must pass value_check
};

// The tags a parse knows, by lower-case name. Holds pointers to tags owned elsewhere.
using TagDictionary = std::map<std::string, const Tag*>;

// One node of a parse tree. All views point into the parsed input, which must outlive the tree.
// A node owns its children; destroying it destroys the whole subtree without deep recursion.
struct Node {
    const Tag* tag = nullptr;     // null for text nodes and for the root
    StringRef open_text;          // the raw opening tag; for text nodes an empty view at the start of the text
    StringRef close_text;         // the raw closing tag, or an empty view where the node was closed implicitly
    StringRef content;            // raw source between open_text and the closing position; text of a text node
    bool has_value = false;       // the opening tag had the form "[name=value]"
    StringRef value;              // text between "=" and "]", unchanged
    std::vector<std::unique_ptr<Node>> children;

    Node() = default;
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Drops the children (iteratively) and resets every field.
    void clear();
};

}  // namespace com::velmora::bbcode
