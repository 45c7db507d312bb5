// Identity files as users have them: sections with and without separating empty lines, CRLF files, quoted
// values, keys by how a line begins, repeated identities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/identity_import.h"

namespace {

using com::velmora::client::ui::Imported_Identity;
using com::velmora::client::ui::parseIdentityFile;

Imported_Identity id(std::string identity, std::string name, std::string nickname = "", std::string phonetic = "",
                     int32_t storage = 1) {
  return {std::move(identity), std::move(name), std::move(nickname), std::move(phonetic), storage};
}

TEST(IdentityImport, EveryCompletedSectionIsCollectedWithTheStoresChoice) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Imported_Identity> expected;
  };
  const Case cases[] = {
      {"one section, no empty line at the end", "[Identity]\nid=Work\nidentity=\"7VABC\"\nnickname=Ann\n",
       {id("7VABC", "Work", "Ann")}},
      {"three sections, the last unclosed",
       "[Identity]\nid=A\nidentity=1\n\n[Identity]\nid=B\nidentity=2\n\n[Identity]\nid=C\nidentity=3",
       {id("1", "A"), id("2", "B"), id("3", "C")}},
      {"two sections without an empty line between", "[Identity]\nid=A\nidentity=1\n[Identity]\nid=B\nidentity=2\n",
       {id("1", "A"), id("2", "B")}},
      {"CRLF lines", "[Identity]\r\nid=A\r\nidentity=1\r\n\r\n[Identity]\r\nid=B\r\nidentity=2\r\n",
       {id("1", "A"), id("2", "B")}},
      {"quotes", "[Identity]\nid=\"  spaced  \"\nnickname=\"\nidentity=\"\"\n", {id("", "  spaced  ", "\"")}},
      {"keys by their beginning",
       "[Identity]\nidentity_text=1\nidname=N\nnickname_x=K\nphonetic_nickname=P\nother=x\n",
       {id("1", "N", "K", "P")}},
      {"blanks", "[Identity]\n  id=ignored\nid   =   spaced out \t\nidentity=1\n", {id("1", "spaced out")}},
      {"later values overwrite", "[Identity]\nid=first\nid=second\nidentity=1\n", {id("1", "second")}},
      {"the same identity twice",
       "[Identity]\nid=A\nidentity=1\n\n[Identity]\nid=B\nidentity=1\n\nid=C\n[Identity]\nid=D\nidentity=2\n",
       {id("1", "A"), id("2", "D")}},
      {"only a nickname", "[Identity]\nnickname=Solo\n", {id("", "", "Solo")}},
      {"not a section", "[identity]\nid=A\nidentity=1\n", {id("1", "A")}},
      {"bytes above 0x7f are no blanks", "[Identity]\nid=\xc2\xa0name\xc2\xa0\n", {id("", "\xc2\xa0name\xc2\xa0")}},
      {"nothing", "no identity here\n\n\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIdentityFile(c.text, 1), c.expected) << c.name;
}

TEST(IdentityImport, TheStorageChoiceReachesEveryIdentity) {
  const auto local = parseIdentityFile("[Identity]\nidentity=1\n\n[Identity]\nidentity=2\n", 0);
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(local[0].storage, 0);
  EXPECT_EQ(local[1].storage, 0);
}

}  // namespace
