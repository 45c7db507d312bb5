// The callback tables as C++ lays them out, for the plain-C test to compare with its own view.
#include <cstddef>
#include <cstring>

#include "velmora_client_lib/src/vl3client_interface.h"

namespace {

struct Member_Layout {
    const char* table;
    int position;
    const char* member;
    size_t offset;
};

const Member_Layout kLayouts[] = {
#define TABLE_MEMBER(table, position, member) {#table, position, #member, offsetof(table, member)},
#include "table_members.inc"
#undef TABLE_MEMBER
};

}  // namespace

extern "C" const Member_Layout* cpp_member_layouts(size_t* count)
{
    *count = sizeof kLayouts / sizeof kLayouts[0];
    return kLayouts;
}

extern "C" size_t cpp_table_size(const char* table)
{
    if (std::strcmp(table, "ClientUIFunctions") == 0) return sizeof(ClientUIFunctions);
    if (std::strcmp(table, "ClientUIFunctionsRare") == 0) return sizeof(ClientUIFunctionsRare);
    if (std::strcmp(table, "ClientUIFunctionsHidden") == 0) return sizeof(ClientUIFunctionsHidden);
    return 0;
}
