/*
 * Renders depth first into a single string: the opening handler's fragment, then the children,
 * then the closing handler's fragment. A node goes back to escaped source when it sits too deep,
 * when the filter declines it or when its opening handler gives no value. Only in the filter's
 * case are the children still walked as nodes of their own.
 */
#include "velmora_common_lib/src/bbcode/renderer.h"

#include <limits>

namespace com::velmora::bbcode {

namespace {

class Html_Writer {
public:
    Html_Writer(const RendererTable& table, TagFilter filter, void* filter_context, EscapeCallback escape,
                void* escape_context)
        : m_table(table), m_filter(filter), m_filter_context(filter_context), m_escape(escape),
          m_escape_context(escape_context) {}

    void node(const Node& n, int depth) {
        // Bounds the recursion: the root's children are depth 0, so depths 0 to 19 can become
        // markup, and a node at 20 is written whole from its raw content.
        if (depth >= max_render_depth) {
            write_source(n);
            return;
        }
        if (m_filter != nullptr && !filter_accepts(n)) {
            m_out += html_escape(n.open_text.view());
            children(n, depth);
            m_out += html_escape(n.close_text.view());
            return;
        }
        // Looked up after the depth and filter tests, so a node turned back by those needs no
        // table entry.
        const auto& handlers = m_table.at(n.tag);
        // Runs before anything is appended, so a refusal leaves no half-written element in the
        // output.
        std::optional<std::string> open = handlers.first(n, m_escape, m_escape_context);
        if (!open) {
            write_source(n);
            return;
        }
        m_out += *open;
        // An img node skips its children because its opening handler has already used the content
        // as the address.
        if (n.tag == nullptr || n.tag->renders_children) children(n, depth);
        std::optional<std::string> close = handlers.second(n, m_escape, m_escape_context);
        if (close) m_out += *close;
    }

    void children(const Node& n, int depth) {
        for (const auto& child : n.children) node(*child, depth + 1);
    }

    // Moves the text out, so call it once, after the last node.
    std::string take() { return std::move(m_out); }

private:
    // The node exactly as written in the source, as text.
    void write_source(const Node& n) {
        m_out += html_escape(n.open_text.view());
        m_out += html_escape(n.content.view());
        m_out += html_escape(n.close_text.view());
    }

    bool filter_accepts(const Node& n) {
        constexpr size_t limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
        // A view the filter's signed 32-bit lengths cannot describe is not offered to it: kept as source.
        if (n.value.size() > limit || n.content.size() > limit) return false;
        const char* name = n.tag ? n.tag->name.c_str() : "";
        return m_filter(m_filter_context, name, n.value.data(), static_cast<int32_t>(n.value.size()),
                        n.content.data(), static_cast<int32_t>(n.content.size())) != 0;
    }

    const RendererTable& m_table;
    TagFilter m_filter;
    void* m_filter_context;
    EscapeCallback m_escape;
    void* m_escape_context;
    std::string m_out;
};

}  // namespace

std::string render(const RendererTable& table, const Node& root, TagFilter filter, void* filter_context,
                   EscapeCallback escape, void* escape_context) {
    Html_Writer writer(table, filter, filter_context, escape, escape_context);
    for (const auto& child : root.children) writer.node(*child, 0);
    return writer.take();
}

}  // namespace com::velmora::bbcode
