// The BB-code renderer: walks a parse tree and writes HTML through a table of render handlers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "velmora_common_lib/src/bbcode/bbcode_model.h"
#include "velmora_common_lib/src/bbcode/render_handlers.h"

namespace com::velmora::bbcode {

// Caller filter: (context, tag name or "" for text, value pointer and length, content pointer and length).
// 0 keeps the node as BB-code source (its children are still rendered); anything else renders it.
using TagFilter = int32_t (*)(void* context, const char* tag_name, const char* value, int32_t value_length,
                              const char* content, int32_t content_length);

// Opening and closing handler per tag; the null key stands for text nodes.
using RendererTable = std::map<const Tag*, std::pair<RenderHandler, RenderHandler>>;

// Nodes nested this deep (counted from the root's children at 0) are written as their escaped source.
inline constexpr int max_render_depth = 20;

// The HTML of `root`'s children (the root itself writes nothing). Text and every piece of source that is
// written back as text are escaped for HTML. `filter` and `escape` may be null. A node whose tag has no
// entry in `table`, or an entry with an empty handler, is a programming error and throws
// (std::out_of_range or std::bad_function_call).
std::string render(const RendererTable& table, const Node& root, TagFilter filter, void* filter_context,
                   EscapeCallback escape, void* escape_context);

}  // namespace com::velmora::bbcode
