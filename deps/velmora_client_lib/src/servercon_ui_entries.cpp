#include "velmora_client_lib/src/servercon_ui_entries.h"

#include <cstddef>
#include <initializer_list>

namespace com::velmora::connection_ui {
namespace {

// The slot `position` of a run of untyped slots that starts at `first`, or null outside the run.
template <size_t N>
UI_Slot inRun(const UI_Slot (&run)[N], int first, int position)
{
    if (position < first || position >= first + static_cast<int>(N)) return nullptr;
    return run[position - first];
}

}  // namespace

UI_Slot slotAt(const ClientUIFunctions* table, int position)
{
    if (table == nullptr) return nullptr;
    if (position == 49) return table->entry49;
    for (UI_Slot slot : {inRun(table->entry4_to_18, 4, position), inRun(table->entry22_to_33, 22, position),
                         inRun(table->entry35_to_46, 35, position), inRun(table->entry53_to_55, 53, position)}) {
        if (slot) return slot;
    }
    return nullptr;
}

UI_Slot slotAt(const ClientUIFunctionsRare* table, int position)
{
    if (table == nullptr) return nullptr;
    return inRun(table->entry1_to_2, 1, position);
}

}  // namespace com::velmora::connection_ui
