// The standard BB-code vocabulary: eleven node types, twenty tags, the tag sets chosen by name or bit mask,
// and the standard HTML renderer table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "velmora_common_lib/src/bbcode/bbcode_model.h"
#include "velmora_common_lib/src/bbcode/renderer.h"

namespace com::velmora::bbcode {

// The process-wide node types and tags. Built once on first use (thread-safe) and never changed afterwards.
// With `bare_hosts_as_http` a link address without a scheme is checked as "http://" + it: the tags of the
// filtered conversion, where the host's filter decides about such an address.
struct Standard_Tags {
    NodeType root{"root", false}, inline_{"inline", false}, link{"link", false}, image{"image", false},
        align{"align", false}, list{"list", true}, listitem{"listitem", true}, table{"table", true},
        tablerow{"tablerow", true}, tablecell{"tablecell", true}, hr{"hr", false};
    // b i u s sup sub size color url img left right center list * table tr th td hr, in this order.
    std::array<Tag, 20> tags;

    explicit Standard_Tags(bool bare_hosts_as_http = false);
    Standard_Tags(const Standard_Tags&) = delete;
    Standard_Tags& operator=(const Standard_Tags&) = delete;

    // The tag of that (lower-case) name, or null.
    const Tag* find(std::string_view name) const;
};

const Standard_Tags& standard_tags();
// The same tags reading bare hosts as http, and their renderer table, which writes such an address in its
// absolute "http://" form.
const Standard_Tags& linking_tags();
const RendererTable& linking_renderer_table();

// Mask bit of each standard tag (of either set); other bits mean nothing.
uint32_t tag_mask_bit(const Tag& tag);

inline constexpr uint32_t mask_basic_without_img = 0x1007F;  // b i u s sup sub color url
inline constexpr uint32_t mask_basic = 0x3007F;              // the same and img
inline constexpr uint32_t mask_all = 0x3F770FF;              // all twenty tags

// A new dictionary of the tags of `tags` whose bits are set in `mask`.
TagDictionary make_dictionary(uint32_t mask, const Standard_Tags& tags = standard_tags());

// The basic set (b i u s sup sub url img color) and the full set, built once and kept.
const TagDictionary& basic_dictionary();
const TagDictionary& full_dictionary();

// The standard renderer table covering all twenty tags and text nodes.
const RendererTable& standard_renderer_table();

}  // namespace com::velmora::bbcode
