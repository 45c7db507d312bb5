#include "velmora_common_lib/src/bbcode/conversion.h"

#include "velmora_common_lib/src/bbcode/bbcode_parser.h"
#include "velmora_common_lib/src/bbcode/tag_set.h"

namespace com::velmora::bbcode {

namespace {

std::string convert(const std::string& text, const TagDictionary& dictionary, TagFilter filter, void* filter_context,
                    EscapeCallback escape, void* escape_context) {
    Node root;
    parse(StringRef(text), dictionary, standard_tags().root, root);
    return render(standard_renderer_table(), root, filter, filter_context, escape, escape_context);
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
    const uint32_t bits = static_cast<uint32_t>(mask) & mask_all;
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
