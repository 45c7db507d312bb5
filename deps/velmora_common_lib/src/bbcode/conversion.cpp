/*
 * Each conversion picks a tag dictionary, parses the text into a local tree and renders that tree
 * to a string before returning. Calls without a filter use the standard tags and renderer table,
 * calls with one the linking tags and table. Tags are compared by address, so dictionary, root
 * type and renderer table must come from the same set. Dictionaries for the common masks are kept;
 * other masks get one built for the call.
 */
#include "velmora_common_lib/src/bbcode/conversion.h"

#include "velmora_common_lib/src/bbcode/bbcode_parser.h"
#include "velmora_common_lib/src/bbcode/tag_set.h"

namespace com::velmora::bbcode {

namespace {

std::string convert(const std::string& text, const TagDictionary& dictionary, TagFilter filter, void* filter_context,
                    EscapeCallback escape, void* escape_context) {
    // The tree points into `text`, so it must not leave this function; the rendered string is
    // independent of it.
    Node root;
    parse(StringRef(text), dictionary, standard_tags().root, root);
    return render(standard_renderer_table(), root, filter, filter_context, escape, escape_context);
}

// With a host's filter, an address without a scheme is offered to it, and one it accepts becomes a link to
// "http://" + it (the filter reads it so).
std::string convert_filtered(const std::string& text, uint32_t bits, TagFilter filter, void* filter_context,
                             EscapeCallback escape, void* escape_context) {
    // Function-local statics are built once, on first use, and C++ makes that initialization
    // thread-safe.
    static const TagDictionary basic = make_dictionary(mask_basic, linking_tags());
    static const TagDictionary basic_without_img = make_dictionary(mask_basic_without_img, linking_tags());
    static const TagDictionary all = make_dictionary(mask_all, linking_tags());
    const TagDictionary* dictionary = bits == mask_basic ? &basic
                                      : bits == mask_basic_without_img ? &basic_without_img
                                      : bits == mask_all ? &all
                                                         : nullptr;
    // Declared outside the branch so that `dictionary` does not dangle when parse reads it.
    TagDictionary own;
    if (dictionary == nullptr) {
        own = make_dictionary(bits, linking_tags());
        dictionary = &own;
    }
    Node root;
    parse(StringRef(text), *dictionary, linking_tags().root, root);
    return render(linking_renderer_table(), root, filter, filter_context, escape, escape_context);
}

}  // namespace

std::string to_html_basic(const std::string& text) {
    return convert(text, basic_dictionary(), nullptr, nullptr, nullptr, nullptr);
}

std::string to_html_all(const std::string& text) {
    return convert(text, full_dictionary(), nullptr, nullptr, nullptr, nullptr);
}

std::string to_html(const std::string& text, int32_t mask, TagFilter filter, void* filter_context,
                    EscapeCallback escape, void* escape_context) {
    // Masking first lets stray bits still match the prepared dictionaries: a mask of -1 becomes
    // mask_all.
    const uint32_t bits = static_cast<uint32_t>(mask) & mask_all;
    // Must come before the mask tests, which choose dictionaries of standard tags; below this line
    // `filter` is null.
    if (filter != nullptr) return convert_filtered(text, bits, filter, filter_context, escape, escape_context);
    if (bits == mask_basic_without_img) {
        static const TagDictionary dictionary = make_dictionary(mask_basic_without_img);
        return convert(text, dictionary, filter, filter_context, escape, escape_context);
    }
    if (bits == mask_basic) return convert(text, basic_dictionary(), filter, filter_context, escape, escape_context);
    if (bits == mask_all) return convert(text, full_dictionary(), filter, filter_context, escape, escape_context);
    const TagDictionary dictionary = make_dictionary(bits);
    return convert(text, dictionary, filter, filter_context, escape, escape_context);
}

}  // namespace com::velmora::bbcode
