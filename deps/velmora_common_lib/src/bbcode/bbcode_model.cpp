#include "velmora_common_lib/src/bbcode/bbcode_model.h"

namespace com::velmora::bbcode {

namespace {

// Destroys a subtree with an explicit work list: a deeply nested input (thousands of open tags) must not
// exhaust the stack through recursive destructors.
void release_children(std::vector<std::unique_ptr<Node>>& children) {
    std::vector<std::unique_ptr<Node>> pending = std::move(children);
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<Node> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }  // `node` is destroyed here with no children left
}

}  // namespace

Node::~Node() { release_children(children); }

void Node::clear() {
    release_children(children);
    tag = nullptr;
    open_text = close_text = content = value = StringRef();
    has_value = false;
}

}  // namespace com::velmora::bbcode
