/*
 * Builds the tag sets, the dictionaries that select from them and the renderer tables that turn
 * their tags into HTML. Tags are identified by address throughout, so a dictionary and a renderer
 * table work together only when both come from the same Standard_Tags object. Each shared object
 * is a function-local static, built on its first use, and the later ones build the tag set they
 * point into first. Positions in the tag array also matter, because the mask bits and the per-tag
 * settings are found by index.
 */
#include "velmora_common_lib/src/bbcode/tag_set.h"

#include "velmora_common_lib/src/bbcode/value_checks.h"

namespace com::velmora::bbcode {

namespace {

// Entry i is the bit of tags[i], so both arrays must keep the same order. The bits do not simply
// ascend: size (index 6) has bit 7 and color (index 7) has bit 6, which is why a mask ending in
// 0x7F takes color and leaves size out.
constexpr uint32_t k_bits[20] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 7,  1u << 6,  1u << 16, 1u << 17,
    1u << 12, 1u << 13, 1u << 14, 1u << 20, 1u << 21, 1u << 22, 1u << 23, 1u << 24, 1u << 25, 1u << 18,
};

Tag make_tag(const char* name, const NodeType& type, std::set<const NodeType*> parents) {
    Tag t;
    t.name = name;
    // Keeps the address of the type, so the type must live as long as the tag; here both are
    // members of one Standard_Tags, which cannot be copied.
    t.type = &type;
    t.parents = std::move(parents);
    return t;
}

}  // namespace

Standard_Tags::Standard_Tags(bool bare_hosts_as_http) {
    // The parent sets hold addresses of this object's own node types, so the two tag sets share
    // none. p2 is p1 without link, which keeps link out of the parents of url; p3 has neither
    // inline_ nor align.
    const std::set<const NodeType*> p1{&root, &inline_, &link, &align, &listitem, &tablecell};
    const std::set<const NodeType*> p2{&root, &inline_, &align, &listitem, &tablecell};
    const std::set<const NodeType*> p3{&root, &listitem, &tablecell};
    const std::set<const NodeType*> p4{&root, &inline_, &link, &align, &listitem};
    const std::set<const NodeType*> p5{&root, &tablecell, &inline_, &align};

    tags = {
        make_tag("b", inline_, p1),      make_tag("i", inline_, p1),   make_tag("u", inline_, p1),
        make_tag("s", inline_, p1),      make_tag("sup", inline_, p1), make_tag("sub", inline_, p1),
        make_tag("size", inline_, p1),   make_tag("color", inline_, p1), make_tag("url", link, p2),
        make_tag("img", image, p1),      make_tag("left", align, p3),  make_tag("right", align, p3),
        make_tag("center", align, p3),   make_tag("list", list, p1),   make_tag("*", listitem, {&list}),
        make_tag("table", table, p4),    make_tag("tr", tablerow, {&table}), make_tag("th", tablecell, {&tablerow}),
        make_tag("td", tablecell, {&tablerow}), make_tag("hr", hr, p5),
    };
    // The settings from here on address tags by position; inserting or reordering a tag above
    // means renumbering these as well as k_bits.
    Tag& size = tags[6];
    size.value_check = check_size;
    size.requires_value = 1;
    Tag& color = tags[7];
    color.value_check = check_color;
    color.requires_value = 1;
    Tag& url = tags[8];
    url.value_check = bare_hosts_as_http ? ValueCheck(check_url_or_bare_host) : ValueCheck(check_url);
    url.content_is_value = true;
    tags[9].renders_children = false;  // img: its content is the address, not text
    tags[13].value_check = check_list_type;
    tags[14].closing = Closing::implicit;
    tags[19].closing = Closing::single;
}

// Compares the name exactly, so "B" finds nothing. The pointer refers into this set and is what
// the renderer tables use as key.
const Tag* Standard_Tags::find(std::string_view name) const {
    for (const Tag& t : tags)
        if (t.name == name) return &t;
    return nullptr;
}

const Standard_Tags& standard_tags() {
    static const Standard_Tags instance;
    return instance;
}

const Standard_Tags& linking_tags() {
    static const Standard_Tags instance(true);
    return instance;
}

// Compares addresses, not names: a copy of a standard tag yields 0.
uint32_t tag_mask_bit(const Tag& tag) {
    for (const Standard_Tags* set : {&standard_tags(), &linking_tags()}) {
        const auto& all = set->tags;
        for (size_t i = 0; i < all.size(); ++i)
            if (&all[i] == &tag) return k_bits[i];
    }
    return 0;
}

// The dictionary only points at the tags, so the set must outlive it. For example, mask 0x41 has
// bits 0 and 6 and selects b and color.
TagDictionary make_dictionary(uint32_t mask, const Standard_Tags& tags) {
    TagDictionary dictionary;
    const auto& all = tags.tags;
    for (size_t i = 0; i < all.size(); ++i)
        if (mask & k_bits[i]) dictionary.emplace(all[i].name, &all[i]);
    return dictionary;
}

const TagDictionary& basic_dictionary() {
    static const TagDictionary dictionary = make_dictionary(mask_basic);
    return dictionary;
}

const TagDictionary& full_dictionary() {
    static const TagDictionary dictionary = make_dictionary(mask_all);
    return dictionary;
}

namespace {

RendererTable make_renderer_table(const Standard_Tags& st, bool bare_hosts_as_http) {
    // Each name used below must exist in the set: a null result would overwrite the text entry,
    // whose key is null.
    auto tag = [&](const char* name) { return st.find(name); };
    // An empty fragment, not an empty function, because the renderer calls the closing handler of
    // text, img and hr too.
    const RenderHandler nothing = fixed_handler("");
    RendererTable t;
    t[nullptr] = {render_text, nothing};
    for (const char* simple : {"b", "i", "u", "s", "sup", "sub", "table", "tr", "th", "td"})
        t[tag(simple)] = {fixed_handler(std::string("<") + simple + ">"), fixed_handler(std::string("</") + simple + ">")};
    t[tag("size")] = {render_size_open, fixed_handler("</span>")};
    t[tag("color")] = {wrapped_handler("<font color=\"", replace_value, "\">"), fixed_handler("</font>")};
    t[tag("url")] = {wrapped_handler("<a href=\"", replace_value_or_content, "\">", check_url, bare_hosts_as_http),
                     fixed_handler("</a>")};
    t[tag("img")] = {wrapped_handler("<img src=\"", replace_content, "\">", check_image_url, bare_hosts_as_http),
                     nothing};
    for (const char* side : {"left", "right", "center"})
        t[tag(side)] = {fixed_handler(std::string("<div align=\"") + side + "\">"), fixed_handler("</div>")};
    t[tag("list")] = {render_list_open, render_list_close};
    t[tag("*")] = {fixed_handler("<li>"), fixed_handler("</li>")};
    t[tag("hr")] = {fixed_handler("<hr/>"), nothing};
    return t;
}

}  // namespace

// The flag must match the one the tag set was built with, so that parsing and rendering agree on
// bare hosts.
const RendererTable& standard_renderer_table() {
    static const RendererTable table = make_renderer_table(standard_tags(), false);
    return table;
}

const RendererTable& linking_renderer_table() {
    static const RendererTable table = make_renderer_table(linking_tags(), true);
    return table;
}

}  // namespace com::velmora::bbcode
