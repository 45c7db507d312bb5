// The A/AAAA pair: two questions, one combined answer with AAAA records first, whatever order the answers come
// in; and the family choice between the pair and a single question.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora_vldns/tests/mock/scripted_resolver.h"
#include "velmora_vldns/src/client/impl/dns_error.h"
#include "velmora_vldns/src/client/impl/resolver.h"

using namespace com::velmora::vldns;

namespace {

struct Outcome {
    std::vector<VLDNSHostTuple> records;
    std::string name;
    std::error_code ec;
};

struct Answer {
    int type;  // which question of the pair answers
    std::vector<VLDNSHostTuple> records;
    std::error_code ec;
};

const std::error_code kNotFound = make_dns_error(4);
const std::error_code kTimeout = make_dns_error(12);
const VLDNSHostTuple kV4{"192.0.2.1", 0};
const VLDNSHostTuple kV6{"2001:db8::1", 0};

}  // namespace

TEST(SearchPair, CombinesBothAnswersOnce)
{
    struct Case {
        const char* what;
        Answer first;
        Answer second;
        std::vector<VLDNSHostTuple> records;
        std::error_code ec;
    };
    const std::vector<Case> cases = {
        {"AAAA then A", {Dns_Type_AAAA, {kV6}, {}}, {Dns_Type_A, {kV4}, {}}, {kV6, kV4}, {}},
        {"A then AAAA", {Dns_Type_A, {kV4}, {}}, {Dns_Type_AAAA, {kV6}, {}}, {kV6, kV4}, {}},
        {"A fails, AAAA succeeds", {Dns_Type_A, {}, kNotFound}, {Dns_Type_AAAA, {kV6}, {}}, {kV6}, {}},
        {"A succeeds, AAAA fails", {Dns_Type_A, {kV4}, {}}, {Dns_Type_AAAA, {}, kNotFound}, {kV4}, {}},
        {"both fail: the first error stays", {Dns_Type_AAAA, {}, kTimeout}, {Dns_Type_A, {}, kNotFound}, {}, kTimeout},
        {"A empty, AAAA fails", {Dns_Type_A, {}, {}}, {Dns_Type_AAAA, {}, kNotFound}, {}, {}},
        {"AAAA empty, A succeeds", {Dns_Type_AAAA, {}, {}}, {Dns_Type_A, {kV4}, {}}, {kV4}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* scripted = new velmora_test::Scripted_Resolver;
        Resolver resolver{std::unique_ptr<IResolver_Impl>(scripted)};
        int calls = 0;
        Outcome outcome;
        resolver.async_resolve_a_and_aaaa(
            "voice.example", [&](std::vector<VLDNSHostTuple>& records, const std::string& name, std::error_code& ec) {
                ++calls;
                outcome = {records, name, ec};
            });
        const auto asked = scripted->asked();
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].type, Dns_Type_A);
        EXPECT_EQ(asked[1].type, Dns_Type_AAAA);
        EXPECT_EQ(asked[0].name, "voice.example");
        EXPECT_EQ(asked[1].name, "voice.example");

        scripted->answer(c.first.type == Dns_Type_A ? 0 : 1, c.first.records, c.first.ec);
        EXPECT_EQ(calls, 0) << "the handler ran after one answer";
        scripted->answer(c.second.type == Dns_Type_A ? 0 : 1, c.second.records, c.second.ec);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(outcome.records, c.records);
        EXPECT_EQ(outcome.ec, c.ec);
        EXPECT_EQ(outcome.name, "voice.example");
    }
}

TEST(SearchPair, FamilyChoice)
{
    struct Case {
        Ip_Families families;
        std::vector<int> types;
    };
    const std::vector<Case> cases = {
        {{true, true}, {Dns_Type_A, Dns_Type_AAAA}},
        {{true, false}, {Dns_Type_A}},
        {{false, true}, {Dns_Type_AAAA}},
        {{false, false}, {Dns_Type_A, Dns_Type_AAAA}},
    };
    for (const auto& c : cases) {
        auto* scripted = new velmora_test::Scripted_Resolver;
        Resolver resolver{std::unique_ptr<IResolver_Impl>(scripted)};
        int calls = 0;
        resolver.async_resolve_by_families("h.example", c.families,
                                           [&](std::vector<VLDNSHostTuple>&, const std::string&, std::error_code&) {
                                               ++calls;
                                           });
        std::vector<int> types;
        for (const auto& q : scripted->asked())
            types.push_back(q.type);
        EXPECT_EQ(types, c.types);
        for (size_t i = 0; i < types.size(); ++i)
            scripted->answer(i, {kV4});
        EXPECT_EQ(calls, 1);
    }
}

TEST(SearchPair, EmptyAnswerRule)
{
    std::error_code ec;
    fail_empty_answer({}, ec);
    EXPECT_EQ(ec, make_error_code(dns_resolve_error::no_usable_records));
    EXPECT_EQ(ec.message(), "The resolved dns name produced no (usable) records");
    std::error_code kept = kNotFound;
    fail_empty_answer({}, kept);
    EXPECT_EQ(kept, kNotFound);
    std::error_code none;
    fail_empty_answer({kV4}, none);
    EXPECT_FALSE(none);
}
