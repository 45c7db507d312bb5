// The built-in public suffix table: the lookup's edge cases, and agreement with the `psl` tool over names made
// from the list's own multi-label rules.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmora_vldns/src/client/impl/public_suffix.h"

using com::velmora::vldns::public_suffix;

TEST(PublicSuffix, EdgeCases)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"example.invalidtld", ""},
        {"co.uk", "co.uk"},
        {"voice.example.co.uk", "co.uk"},
        {"a.b.example.co.uk", "co.uk"},
        {"example.co.uk.", ""},
        {"EXAMPLE.CO.UK", ""},
        {"example.co.UK", ""},
        {"com", "com"},               // a top-level label with rules below it is on the path
        {"example.com", "com"},
        {"example.vltest", ""},
        {"example..co.uk", "co.uk"},  // the empty label stops the walk below co.uk
        {".co.uk", "co.uk"},
        {"www.city.kawasaki.jp", "jp"},  // only wildcard and exception rules name kawasaki.jp
    };
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE("host: " + host);
        EXPECT_EQ(public_suffix(host), expected);
    }
}

TEST(PublicSuffix, AgreesWithPslOnPlainMultiLabelRules)
{
    // Names "vlx.<rule>" for every multi-label rule of the list that no wildcard or exception rule touches
    // (neither "*.<rule>" nor any rule of those kinds below or at an ancestor of it), in ASCII form; psl's
    // longest public suffix of such a name is the rule itself, or a longer plain rule.
    const auto python = velmora_test::run_python(R"(
import sys
path = sys.argv[1]
rules, special = set(), set()
for line in open(path, encoding="utf-8"):
    line = line.strip()
    if not line or line.startswith("//"):
        continue
    rule = line.split()[0]
    ascii = ".".join(l if l.isascii() else "xn--" + l.encode("punycode").decode() for l in rule.lstrip("!").split("."))
    if rule.startswith("!") or "*" in rule:
        special.add(ascii.replace("*.", ""))
    elif "." in ascii:
        rules.add(ascii.lower())
def touched(rule):
    labels = rule.split(".")
    return any(".".join(labels[i:]) in special for i in range(len(labels)))
for rule in sorted(rules):
    if not touched(rule):
        print("vlx." + rule)
)",
                                                 {VELMORA_PUBLIC_SUFFIX_LIST_PATH});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    std::vector<std::string> names;
    std::istringstream lines(python.out);
    for (std::string name; lines >> name;)
        names.push_back(name);
    ASSERT_GT(names.size(), 1000u);

    std::string input;
    for (const auto& n : names)
        input += n + "\n";
    const auto psl = velmora_test::run_process(
        {"sh", "-c", std::string("xargs psl -b --print-unreg-domain --load-psl-file ") + VELMORA_PUBLIC_SUFFIX_LIST_PATH},
        input, std::chrono::seconds(120));
    ASSERT_EQ(psl.exit_code, 0) << psl.err;
    std::istringstream answers(psl.out);
    size_t compared = 0;
    for (const auto& name : names) {
        std::string expected;
        ASSERT_TRUE(static_cast<bool>(answers >> expected)) << "psl gave fewer answers than names";
        EXPECT_EQ(public_suffix(name), expected) << "name: " << name;
        ++compared;
    }
    EXPECT_EQ(compared, names.size());
}
