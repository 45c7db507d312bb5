// Message values: every kind read back by every getter, safe defaults for wrong kinds and missing entries,
// deep copies, containers that cannot be made to contain themselves, and entry values that live and die on
// their own although their container makes them in shared blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cef/values.h"

namespace {

using namespace com::velmora::cef;

struct Kind_Case {
    const char* name;
    std::function<void(List_Value&, size_t)> set;
    Value_Kind kind;
    bool b;
    int32_t i;
    double d;
    std::string s;
    bool has_binary, has_dictionary, has_list;
};

TEST(Values, EveryKindByEveryGetter) {
    const Kind_Case cases[] = {
        {"null", [](List_Value& l, size_t i) { l.set_null(i); }, Value_Kind::Null, false, 0, 0, "", false, false, false},
        {"bool", [](List_Value& l, size_t i) { l.set_bool(i, true); }, Value_Kind::Bool, true, 0, 0, "", false, false, false},
        {"int", [](List_Value& l, size_t i) { l.set_int(i, INT32_MIN); }, Value_Kind::Int, false, INT32_MIN, 0, "", false, false, false},
        {"double", [](List_Value& l, size_t i) { l.set_double(i, 2.0); }, Value_Kind::Double, false, 0, 2.0, "", false, false, false},
        {"string", [](List_Value& l, size_t i) { l.set_string(i, std::string("a\0b", 3)); }, Value_Kind::String, false, 0, 0,
         std::string("a\0b", 3), false, false, false},
        {"binary", [](List_Value& l, size_t i) { l.set_binary(i, Binary_Value::create("\x01\x02", 2)); }, Value_Kind::Binary,
         false, 0, 0, "", true, false, false},
        {"dictionary", [](List_Value& l, size_t i) { l.set_dictionary(i, Dictionary_Value::create()); },
         Value_Kind::Dictionary, false, 0, 0, "", false, true, false},
        {"list", [](List_Value& l, size_t i) { l.set_list(i, List_Value::create()); }, Value_Kind::List, false, 0, 0, "",
         false, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = List_Value::create();
        c.set(*list, 2);   // past the end: positions 0 and 1 become null
        ASSERT_EQ(list->size(), 3u);
        EXPECT_EQ(list->kind(0), Value_Kind::Null);
        EXPECT_EQ(list->kind(2), c.kind);
        EXPECT_EQ(list->get_bool(2), c.b);
        EXPECT_EQ(list->get_int(2), c.i);
        EXPECT_EQ(list->get_double(2), c.d);
        EXPECT_EQ(list->get_string(2), c.s);
        EXPECT_EQ(list->get_binary(2) != nullptr, c.has_binary);
        EXPECT_EQ(list->get_dictionary(2) != nullptr, c.has_dictionary);
        EXPECT_EQ(list->get_list(2) != nullptr, c.has_list);

        // The same through a dictionary and a single value.
        auto dict = Dictionary_Value::create();
        dict->set_value("k", list->get_value(2));
        EXPECT_EQ(dict->kind("k"), c.kind);
        EXPECT_EQ(dict->get_int("k"), c.i);
        EXPECT_EQ(dict->get_string("k"), c.s);
        EXPECT_EQ(list->get_value(2)->get_double(), c.d);
    }
}

TEST(Values, MissingPositionsAndKeysGiveDefaults) {
    auto list = List_Value::create();
    auto dict = Dictionary_Value::create();
    EXPECT_EQ(list->kind(5), Value_Kind::Invalid);
    EXPECT_FALSE(list->get_bool(5));
    EXPECT_EQ(list->get_int(5), 0);
    EXPECT_EQ(list->get_string(5), "");
    EXPECT_EQ(list->get_value(5), nullptr);
    EXPECT_FALSE(list->remove(5));
    EXPECT_EQ(dict->kind("x"), Value_Kind::Invalid);
    EXPECT_EQ(dict->get_double("x"), 0.0);
    EXPECT_EQ(dict->get_list("x"), nullptr);
    EXPECT_FALSE(dict->remove("x"));
}

TEST(Values, KeysSizeRemoveAndReplace) {
    auto dict = Dictionary_Value::create();
    dict->set_int("b", 1);
    dict->set_string("a", "x");
    dict->set_bool("b", true);   // replaces
    EXPECT_EQ(dict->size(), 2u);
    EXPECT_EQ(dict->keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dict->kind("b"), Value_Kind::Bool);
    EXPECT_TRUE(dict->remove("a"));
    EXPECT_EQ(dict->keys(), (std::vector<std::string>{"b"}));

    auto list = List_Value::create();
    list->set_int(0, 1);
    list->set_int(1, 2);
    list->set_int(2, 3);
    EXPECT_TRUE(list->remove(1));
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->get_int(1), 3);
    list->set_size(1);
    EXPECT_EQ(list->size(), 1u);
}

TEST(Values, CopyIsDeepAndEqual) {
    auto inner = List_Value::create();
    inner->set_double(0, NAN);
    auto dict = Dictionary_Value::create();
    dict->set_list("l", inner);
    dict->set_binary("b", Binary_Value::create(std::string("\0\xff", 2)));
    auto copy = dict->copy();
    EXPECT_TRUE(copy->is_equal(*dict));   // NaN equals NaN bit for bit
    inner->set_int(1, 7);                 // the stored list is shared with `inner`...
    EXPECT_EQ(dict->get_list("l")->size(), 2u);
    EXPECT_EQ(copy->get_list("l")->size(), 1u);   // ...the copy is not
    EXPECT_FALSE(copy->is_equal(*dict));
}

TEST(Values, NoContainerCanContainItself) {
    auto list = List_Value::create();
    list->set_int(0, 1);
    list->set_list(1, list);   // would be a cycle: a copy of the list as it was is stored
    ASSERT_EQ(list->kind(1), Value_Kind::List);
    EXPECT_NE(list->get_list(1), list);
    EXPECT_EQ(list->get_list(1)->size(), 1u);

    auto dict = Dictionary_Value::create();
    auto child = Dictionary_Value::create();
    dict->set_dictionary("child", child);
    child->set_dictionary("parent", dict);   // indirect cycle through the stored child
    EXPECT_NE(child->get_dictionary("parent"), dict);
    EXPECT_TRUE(child->get_dictionary("parent")->has_key("child"));

    auto holder = Value::create();
    auto l2 = List_Value::create();
    holder->set_list(l2);
    l2->set_value(0, holder);   // the value holds the list that would hold the value
    EXPECT_NE(l2->get_value(0), holder);
}

TEST(Values, EntriesOutliveTheirContainerAndEachOther) {
    Ref_Ptr<Value> replaced_last, last_of_list, moved;
    std::vector<Ref_Ptr<Value>> scattered;
    auto other = Dictionary_Value::create();
    {
        auto dict = Dictionary_Value::create();
        for (int i = 0; i < 1000; ++i) dict->set_int(std::to_string(i % 10), i);   // replaced again and again
        replaced_last = dict->get_value("3");
        dict->set_string("s", std::string(40, 's'));
        other->set_value("from dict", dict->get_value("s"));   // now held by two containers
        auto list = List_Value::create();
        list->set_size(9000);
        list->set_string(8999, std::string(100, 'x'));
        last_of_list = list->get_value(8999);
        for (size_t i = 0; i < 9000; i += 7) scattered.push_back(list->get_value(i));
        moved = list->get_value(1);
        list->set_bool(1, true);   // the entry gets a fresh value; the old one keeps its content
        dict->remove("s");
    }
    EXPECT_EQ(replaced_last->get_int(), 993);
    EXPECT_EQ(last_of_list->get_string(), std::string(100, 'x'));
    EXPECT_EQ(moved->kind(), Value_Kind::Null);
    EXPECT_EQ(other->get_string("from dict"), std::string(40, 's'));
    // Released on another thread, in another order than they were made, while the container whose block some
    // of them share goes on making values there.
    for (int i = 0; i < 20; ++i) {
        other->set_int("m", i);
        scattered.push_back(other->get_value("m"));
    }
    std::reverse(scattered.begin(), scattered.end());
    std::thread release([&scattered] { scattered.clear(); });
    for (int i = 0; i < 1000; ++i) other->set_int("n", i);
    release.join();
    EXPECT_EQ(other->get_int("n"), 999);
    replaced_last.reset();
    EXPECT_EQ(last_of_list->get_string().size(), 100u);
}

}  // namespace
