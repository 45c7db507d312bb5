// The channel tree's display order: the documented cases, and random lists (broken chains, orphans, sibling
// lists without a first channel, three levels, shuffled) arranged alike by the builder, by a literal walk of the
// ordering rules kept here, and by the same walk in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "voice_bridge/channel_info.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;

// The builder's answer as {"error"} or {"error", "root", "sub"} with [id, parent, order] entries; each entry's
// properties must name its own channel.
json builderTree(const std::vector<ChannelNode>& channels) {
  const auto result = arrangeChannelTree(channels, [](uint64_t id) {
    PropertyMap properties;
    properties.emplace("name", "channel " + std::to_string(id));
    return properties;
  });
  if (result.first != 0) {
    EXPECT_TRUE(result.second.empty());
    return {{"error", result.first}};
  }
  const auto entries = [](const VariantType& list) {
    json out = json::array();
    for (const auto& entry : std::get<std::vector<PropertyMap>>(list.base())) {
      const auto number = [&](const char* key) { return std::stoull(std::get<std::string>(entry.at(key).base())); };
      const auto& properties = std::get<PropertyMap>(entry.at("properties").base());
      EXPECT_EQ(properties.at("name"), VariantType("channel " + std::to_string(number("id"))));
      out.push_back({number("id"), number("parentId"), number("order")});
    }
    return out;
  };
  json sub = json::object();
  for (const auto& [key, list] : std::get<PropertyMap>(result.second.at("subChannels").base())) sub[key] = entries(list);
  return {{"error", 0}, {"root", entries(result.second.at("rootChannels"))}, {"sub", sub}};
}

// ---- The ordering rules walked literally: nodes copied under their parents as the flat list is walked, then
// each sibling list ordered by searching it from the front for every next place. ----
struct Literal_Node {
  uint64_t id, parent, order;
  std::vector<Literal_Node> children;
};

Literal_Node* findDepthFirst(Literal_Node& node, uint64_t id) {
  for (auto& child : node.children) {
    if (child.id == id) return &child;
    if (Literal_Node* found = findDepthFirst(child, id)) return found;
  }
  return nullptr;
}

void literalOrder(std::vector<Literal_Node>& nodes) {
  const auto first = std::find_if(nodes.begin(), nodes.end(), [](const Literal_Node& n) { return n.order == 0; });
  if (first == nodes.end()) throw std::logic_error("Didn't find first (sub)channel");
  std::rotate(nodes.begin(), first, first + 1);
  for (size_t position = 1; position < nodes.size(); ++position) {
    const uint64_t last = nodes[position - 1].id;
    if (last == 0) throw std::logic_error("channel without id");
    const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const Literal_Node& n) { return n.order == last; });
    if (found == nodes.end()) break;
    Literal_Node moved = *found;
    nodes.erase(found);
    nodes.insert(nodes.begin() + static_cast<long>(position), std::move(moved));
  }
}

json literalEntries(const std::vector<Literal_Node>& nodes) {
  json out = json::array();
  for (const auto& n : nodes) out.push_back({n.id, n.parent, n.order});
  return out;
}

void literalEmit(std::vector<Literal_Node>& nodes, bool root, json& tree) {
  literalOrder(nodes);
  for (auto& node : nodes) {
    if (node.children.empty()) continue;
    literalEmit(node.children, false, tree);
    tree["sub"][std::to_string(node.id)] = literalEntries(node.children);
  }
  if (root) tree["root"] = literalEntries(nodes);
}

json literalTree(const std::vector<ChannelNode>& channels) {
  std::vector<Literal_Node> flat;
  for (const auto& c : channels) flat.push_back({c.id, c.parentId, c.order, {}});
  size_t i = 0;
  while (i < flat.size()) {
    if (flat[i].parent == 0) {
      ++i;
      continue;
    }
    Literal_Node* parent = nullptr;
    for (auto& node : flat) {
      if (node.id == flat[i].parent) {
        parent = &node;
        break;
      }
    }
    for (size_t j = 0; !parent && j < flat.size(); ++j) parent = findDepthFirst(flat[j], flat[i].parent);
    if (!parent) return {{"error", 768}};
    Literal_Node copy = flat[i];
    parent->children.push_back(std::move(copy));
    flat.erase(flat.begin() + static_cast<long>(i));
  }
  json tree = {{"error", 0}, {"root", json::array()}, {"sub", json::object()}};
  try {
    literalEmit(flat, true, tree);
  } catch (const std::logic_error&) {
    return {{"error", 768}};
  }
  return tree;
}

TEST(Channel_Tree_Test, DocumentedCases) {
  const auto tree = [](std::vector<ChannelNode> channels) { return builderTree(channels); };
  // X (order 0), Y after X, Z after Y: X, Y, Z whatever order the library lists them in.
  EXPECT_EQ(tree({{3, 0, 2}, {1, 0, 0}, {2, 0, 1}})["root"], json::parse("[[1,0,0],[2,0,1],[3,0,2]]"));
  // A chain that breaks: the rest keep the library's order behind it.
  EXPECT_EQ(tree({{5, 0, 99}, {1, 0, 0}, {4, 0, 77}, {2, 0, 1}})["root"],
            json::parse("[[1,0,0],[2,0,1],[5,0,99],[4,0,77]]"));
  // No first channel at the top or below some parent; a parent that is no channel.
  EXPECT_EQ(tree({{1, 0, 2}, {2, 0, 1}}), json({{"error", 768}}));
  EXPECT_EQ(tree({{1, 0, 0}, {2, 1, 5}}), json({{"error", 768}}));
  EXPECT_EQ(tree({{1, 0, 0}, {2, 9, 0}}), json({{"error", 768}}));
  // A parent chain that loops never reaches the top (the walk would lose these channels without a word).
  EXPECT_EQ(tree({{1, 0, 0}, {2, 3, 0}, {3, 2, 0}}), json({{"error", 768}}));
  EXPECT_EQ(tree({{1, 0, 0}, {2, 2, 0}}), json({{"error", 768}}));
  // Three levels: keys for the top-level parent and the middle channel, none for a channel without children.
  const json three = tree({{30, 20, 0}, {20, 10, 0}, {10, 0, 0}, {11, 0, 10}, {9007199254740993ull, 20, 30}});
  EXPECT_EQ(three["root"], json::parse("[[10,0,0],[11,0,10]]"));
  EXPECT_EQ(three["sub"], json::parse(R"({"10":[[20,10,0]],"20":[[30,20,0],[9007199254740993,20,30]]})"));
}

// Random lists of up to 40 channels on three levels.
std::vector<ChannelNode> randomChannels(std::mt19937_64& random) {
  std::uniform_int_distribution<int> percent(0, 99);
  const int count = std::uniform_int_distribution<int>(1, 40)(random);
  std::vector<ChannelNode> channels;
  std::vector<std::vector<uint64_t>> levels(3);
  uint64_t nextId = percent(random) < 20 ? 9007199254740990ull : 1;
  for (int i = 0; i < count; ++i) {
    const int level = i == 0 ? 0 : std::uniform_int_distribution<int>(0, 2)(random);
    ChannelNode node;
    node.id = nextId++;
    if (level > 0 && !levels[level - 1].empty()) {
      const auto& parents = levels[level - 1];
      node.parentId = parents[std::uniform_int_distribution<size_t>(0, parents.size() - 1)(random)];
      levels[level].push_back(node.id);
    } else {
      levels[0].push_back(node.id);
    }
    if (percent(random) < 3) node.parentId = 1000000 + node.id;  // an orphan
    channels.push_back(node);
  }
  // Orders: mostly a chain through each sibling list, sometimes broken, repeated or without a first sibling.
  std::map<uint64_t, uint64_t> last;  // parent -> id of the sibling placed last
  for (auto& node : channels) {
    const int roll = percent(random);
    if (roll < 85) {
      node.order = last.count(node.parentId) ? last[node.parentId] : 0;
    } else if (roll < 92) {
      node.order = 5000000 + static_cast<uint64_t>(percent(random));  // points at no sibling
    } else if (roll < 96) {
      node.order = 0;
    } else {
      node.order = channels[std::uniform_int_distribution<size_t>(0, channels.size() - 1)(random)].id;
    }
    last[node.parentId] = node.id;
  }
  std::shuffle(channels.begin(), channels.end(), random);
  return channels;
}

TEST(Channel_Tree_Test, RandomListsAgreeWithTheLiteralWalkAndWithPython) {
  std::mt19937_64 random(20050);
  json lists = json::array();
  json builder = json::array();
  json literal = json::array();
  int broken = 0;
  for (int i = 0; i < 200; ++i) {
    const auto channels = randomChannels(random);
    json list = json::array();
    for (const auto& c : channels) list.push_back({c.id, c.parentId, c.order});
    lists.push_back(list);
    builder.push_back(builderTree(channels));
    literal.push_back(literalTree(channels));
    if (builder.back()["error"] != 0) ++broken;
  }
  // Both outcomes are well represented.
  EXPECT_GT(broken, 20);
  EXPECT_LT(broken, 180);
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(builder[i], literal[i]) << lists[i].dump();

  const auto walked = velmora_test::run_process({"/usr/bin/python3", std::string(VELMORA_TEST_DIR) + "/channel_tree.py"},
                                                lists.dump());
  ASSERT_EQ(walked.exit_code, 0) << walked.err;
  const json fromPython = json::parse(walked.out);
  ASSERT_EQ(fromPython.size(), lists.size());
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(builder[i], fromPython[i]) << lists[i].dump();
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
