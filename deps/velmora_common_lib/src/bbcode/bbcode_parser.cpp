/*
 * Parsing takes two passes: a tokenizer cuts the input into text, opening and closing tokens, and
 * a tree builder nests them with a stack of open nodes. The tokenizer judges a tag by its
 * spelling, the dictionary and the value check alone; whether it may stand where it does is
 * decided by the builder, which turns misplaced tokens back into text. Tokens and nodes are views
 * into the input, not copies. Tokens must be added in source order, and finish comes last because
 * it closes whatever is still open, the root included.
 */
#include "velmora_common_lib/src/bbcode/bbcode_parser.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace com::velmora::bbcode {

namespace {

enum class TokenKind { text, open, close };

struct Token {
    StringRef raw;
    const Tag* tag = nullptr;
    bool has_value = false;
    StringRef value;
    TokenKind kind = TokenKind::text;
};

// Good for one run: run moves the token list out at its end.
class Tokenizer {
public:
    Tokenizer(StringRef input, const TagDictionary& dictionary) : m_in(input), m_dictionary(dictionary) {}

    std::vector<Token> run() {
        const size_t L = m_in.size();
        size_t p = 0;
        while (p < L) {
            size_t o = find_first(p, "[");
            append_text(p, o);
            if (o == L) break;
            // A "[" with at most one character after it has no room for both a name and "]", so
            // the rest is text.
            if (L - o <= 2) {
                append_text(o, L);
                break;
            }
            size_t d = find_first(o + 1, std::string_view("\t\n\r =[]", 7));
            if (d == L) {
                append_text(o, L);
                break;
            }
            size_t e;
            bool has_value = false;
            if (m_in[d] == '=') {
                if (d + 1 == L) {
                    append_text(o, L);
                    break;
                }
                // Blanks and "=" belong to the value.
                e = find_first(d + 1, std::string_view("\t\n\r[]", 5));
                if (e == L) {
                    append_text(o, L);
                    break;
                }
                // A line break, tab or bracket cut the value short. Scanning resumes at that
                // character, not after it, so "[url=a[b]" yields the text "[url=a" and still
                // offers "[b]" as a tag.
                if (m_in[e] != ']') {
                    append_text(o, e);
                    p = e;
                    continue;
                }
                has_value = true;
            } else {
                // Rejects "[]" and names broken by a blank or another bracket. Resuming at d lets
                // a "[" found there start its own tag, as in "[x[b]".
                if (m_in[d] != ']' || d == o + 1) {
                    append_text(o, d);
                    p = d;
                    continue;
                }
                e = d;
            }
            candidate(o, d, e, has_value);
            p = e + 1;
        }
        return std::move(m_tokens);
    }

private:
    size_t find_first(size_t from, std::string_view set) const {
        size_t at = m_in.view().find_first_of(set, from);
        return at == std::string_view::npos ? m_in.size() : at;
    }

    StringRef slice(size_t a, size_t b) const { return StringRef(m_in.data() + a, b - a); }

    // Appends [a, b) as text, extending the previous text token (the pieces are always adjacent).
    void append_text(size_t a, size_t b) {
        if (b <= a) return;
        // Merging matters for more than size: the builder trims line feeds per text token, so a
        // run split by rejected tags would lose line feeds in its middle.
        if (!m_tokens.empty() && m_tokens.back().kind == TokenKind::text) {
            StringRef& raw = m_tokens.back().raw;
            raw = StringRef(raw.data(), raw.size() + (b - a));
            return;
        }
        Token t;
        t.raw = slice(a, b);
        m_tokens.push_back(t);
    }

    // A candidate tag spanning [o, e] with its name ending at d and, when has_value, its value in [d + 1, e).
    void candidate(size_t o, size_t d, size_t e, bool has_value) {
        const bool closing = m_in[o + 1] == '/';
        const size_t name_start = closing ? o + 2 : o + 1;
        // "[/]" has no name and "[/url=x]" carries a value; neither can close anything.
        if (closing && (has_value || d <= name_start)) {
            append_text(o, e + 1);
            return;
        }
        std::string name(m_in.data() + name_start, d - name_start);
        // Dictionary keys are lower case, so "[B]" finds "b". Only ASCII letters are folded, and
        // the token's raw view keeps the original spelling.
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        auto found = m_dictionary.find(name);
        const Tag* tag = found == m_dictionary.end() ? nullptr : found->second;
        const StringRef value = has_value ? slice(d + 1, e) : StringRef(m_in.data() + e, 0);
        bool accepted = false;
        // Closing tags count for paired tags alone. An opening tag with a value needs a value
        // check that accepts it, so a tag without a check rejects the "=value" form.
        if (tag != nullptr) {
            if (closing)
                accepted = tag->closing == Closing::paired;
            else if (!has_value)
                accepted = tag->requires_value != 1;
            else
                accepted = tag->value_check && tag->value_check(value);
        }
        if (!accepted) {
            append_text(o, e + 1);
            return;
        }
        Token t;
        t.raw = slice(o, e + 1);
        t.tag = tag;
        t.has_value = has_value;
        t.value = value;
        t.kind = closing ? TokenKind::close : TokenKind::open;
        m_tokens.push_back(t);
    }

    StringRef m_in;
    const TagDictionary& m_dictionary;
    std::vector<Token> m_tokens;
};

// m_stack holds the open nodes, innermost last, without owning them; m_open counts how often each
// tag is on that stack. Both must change together, because add relies on the counts to know that
// close will find its target.
class TreeBuilder {
public:
    TreeBuilder(StringRef input, const NodeType& root_type, Node& root) : m_in(input), m_root(root) {
        m_root_tag.name = "ROOT";
        m_root_tag.type = &root_type;
        m_root_tag.closing = Closing::paired;
        m_root.clear();
        m_root.open_text = StringRef(input.data(), 0);
        // The root entry stays at the bottom until finish, so m_stack.back() is valid throughout
        // add.
        m_stack.emplace_back(&m_root_tag, &m_root);
        m_open[&m_root_tag] = 1;
    }

    void add(const Token& t) {
        switch (t.kind) {
        case TokenKind::text: add_text(t.raw); break;
        case TokenKind::close:
            // Without this test a stray closing tag would unwind the whole stack, root included,
            // in search of a node that is not there.
            if (m_open[t.tag] > 0)
                close(t.tag, t, false);
            else
                add_text_node(t.raw);
            break;
        case TokenKind::open:
            // Parents need no second look after close: it stops either at a node that permits the
            // tag or just below the previous node of the same tag, which was opened under the same
            // rule.
            if (t.tag->closing == Closing::implicit && m_open[t.tag] > 0) {
                close(t.tag, t, true);
                make_node(t);
            } else if (t.tag->parents.count(m_stack.back().first->type) != 0) {
                make_node(t);
            } else {
                add_text_node(t.raw);
            }
            break;
        }
    }

    void finish() {
        Token end;
        // An empty view at the end of the input makes the nodes still open extend to the last
        // character.
        end.raw = StringRef(m_in.data() + m_in.size(), 0);
        end.tag = &m_root_tag;
        end.kind = TokenKind::close;
        close(&m_root_tag, end, false);
    }

private:
    void add_text(StringRef text) {
        const NodeType* type = m_stack.back().first->type;
        if (type != nullptr && type->trim_newlines) {
            // One line feed goes from each end, so "\n\nx\n" becomes "\nx". For a lone "\n" the
            // first step leaves nothing, hence the second emptiness test.
            if (!text.empty() && text[0] == '\n') text = StringRef(text.data() + 1, text.size() - 1);
            if (!text.empty() && text[text.size() - 1] == '\n') text = StringRef(text.data(), text.size() - 1);
        }
        add_text_node(text);
    }

    void add_text_node(StringRef text) {
        auto node = std::make_unique<Node>();
        node->open_text = StringRef(text.data(), 0);
        node->content = text;
        node->close_text = StringRef(text.data() + text.size(), 0);
        m_stack.back().second->children.push_back(std::move(node));
    }

    void make_node(const Token& t) {
        auto node = std::make_unique<Node>();
        node->tag = t.tag;
        node->open_text = t.raw;
        node->has_value = t.has_value;
        node->value = t.value;
        // The node lives on the heap, so this pointer stays valid when the parent's children
        // vector grows.
        Node* raw = node.get();
        m_stack.back().second->children.push_back(std::move(node));
        // Not pushed on the stack, so what follows becomes a sibling instead of a child.
        if (t.tag->closing == Closing::single) {
            raw->content = raw->close_text = StringRef(t.raw.end(), 0);
            return;
        }
        m_stack.emplace_back(t.tag, raw);
        ++m_open[t.tag];
    }

    // Closes open nodes from the top of the stack down to (and including) the innermost node of `target`.
    // In sibling mode it stops early at a node the new tag may open inside.
    void close(const Tag* target, const Token& t, bool sibling) {
        while (!m_stack.empty()) {
            auto [x, n] = m_stack.back();
            // Keeps nested structures apart: if an inner container that permits the new tag is on
            // top, nothing is closed and the outer node of the same tag stays open.
            if (sibling && n->tag != nullptr && !t.tag->parents.empty() && t.tag->parents.count(n->tag->type) != 0)
                return;
            const char* at = t.raw.data();
            // For paired tags in "[b][i]x[/b]", the inner node ends with an empty view where
            // "[/b]" starts, and only the outer one gets "[/b]" as its closing text. A later
            // "[/i]" then finds a count of zero and becomes text.
            n->close_text = (t.kind == TokenKind::close && t.tag == x) ? t.raw : StringRef(at, 0);
            n->content = StringRef(n->open_text.end(), static_cast<size_t>(at - n->open_text.end()));
            --m_open[x];
            // The check sees the raw source, nested tags included, so it has to wait until the
            // content's end is known. Empty content is let through unchecked.
            if (x->content_is_value && !n->has_value && !n->content.empty() && !(x->value_check && x->value_check(n->content)))
                demote_to_text(*n);
            m_stack.pop_back();
            if (x == target) return;
        }
    }

    // A link whose content is no acceptable address stays the source text it was written as.
    static void demote_to_text(Node& n) {
        // Both ends are read before clear, which resets the views. The node keeps its place in the
        // parent but loses its tag and children, and its text spans everything from opening to
        // closing tag.
        const char* start = n.open_text.data();
        const char* end = n.close_text.end();
        n.clear();
        n.open_text = StringRef(start, 0);
        n.content = StringRef(start, static_cast<size_t>(end - start));
        n.close_text = StringRef(end, 0);
    }

    StringRef m_in;
    Node& m_root;
    // Its address serves as the root's key in m_stack and m_open, while the root node's own tag
    // stays null.
    Tag m_root_tag;
    std::vector<std::pair<const Tag*, Node*>> m_stack;
    std::unordered_map<const Tag*, size_t> m_open;
};

}  // namespace

void parse(StringRef input, const TagDictionary& dictionary, const NodeType& root_type, Node& root) {
    // Gives the views a non-null base even for a default or null input.
    if (input.data() == nullptr) input = StringRef("", 0);
    std::vector<Token> tokens = Tokenizer(input, dictionary).run();
    TreeBuilder builder(input, root_type, root);
    for (const Token& t : tokens) builder.add(t);
    builder.finish();
}

}  // namespace com::velmora::bbcode
