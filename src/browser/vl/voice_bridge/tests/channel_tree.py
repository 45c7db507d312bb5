"""Orders channel lists the way the channel tree is specified, for comparison with the C++ builder.

Reads a JSON list of channel lists on standard input, each a list of [id, parent id, order] in the library's
order, and writes a JSON list of trees: {"error": 768} or {"error": 0, "root": [...], "sub": {id: [...]}}, each
entry [id, parent id, order]."""
import json
import sys


class Node:
    def __init__(self, cid, parent, order):
        self.id, self.parent, self.order, self.children = cid, parent, order, []

    def copy(self):
        node = Node(self.id, self.parent, self.order)
        node.children = [child.copy() for child in self.children]
        return node


class Broken(Exception):
    pass


def find(flat, cid):
    for node in flat:
        if node.id == cid:
            return node

    def depth_first(node):
        for child in node.children:
            if child.id == cid:
                return child
            found = depth_first(child)
            if found:
                return found
        return None

    for node in flat:
        found = depth_first(node)
        if found:
            return found
    return None


def order(nodes):
    first = next((i for i, n in enumerate(nodes) if n.order == 0), None)
    if first is None:
        raise Broken("Didn't find first (sub)channel")
    nodes.insert(0, nodes.pop(first))
    position = 1
    while position < len(nodes):
        last = nodes[position - 1].id
        if last == 0:
            raise Broken("channel without id")
        found = next((i for i, n in enumerate(nodes) if n.order == last), None)
        if found is None:
            break
        nodes.insert(position, nodes.pop(found))
        position += 1


def entries(nodes):
    return [[n.id, n.parent, n.order] for n in nodes]


def emit(nodes, root, tree):
    order(nodes)
    for node in nodes:
        if node.children:
            emit(node.children, False, tree)
            tree["sub"][str(node.id)] = entries(node.children)
    if root:
        tree["root"] = entries(nodes)


def arrange(channels):
    flat = [Node(*c) for c in channels]
    i = 0
    while i < len(flat):
        node = flat[i]
        if node.parent == 0:
            i += 1
            continue
        parent = find(flat, node.parent)
        if parent is None:
            return {"error": 768}
        parent.children.append(node.copy())
        del flat[i]
    tree = {"error": 0, "root": [], "sub": {}}
    try:
        emit(flat, True, tree)
    except Broken:
        return {"error": 768}
    return tree


print(json.dumps([arrange(channels) for channels in json.load(sys.stdin)]))
