// The voice library's two callback tables, filled with forwarders that hand every library event to the event
// sink; and the library's teardown, which makes sure no callback reaches the sink after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui::clientlib {

class Events_Base_Core;
class Events_Base;

// The two tables back to back, as the library's initialisation takes them (&functions, &rare).
struct CallbackRecord {
  ClientUIFunctions functions{};
  ClientUIFunctionsRare rare{};
};
static_assert(sizeof(ClientUIFunctions) == 57 * sizeof(void (*)()), "the common table has 57 slots");
static_assert(sizeof(ClientUIFunctionsRare) == 73 * sizeof(void (*)()), "the rarer table has 73 slots");
static_assert(offsetof(CallbackRecord, rare) == sizeof(ClientUIFunctions), "the tables lie back to back");
static_assert(sizeof(CallbackRecord) == 130 * sizeof(void (*)()), "nothing lies between or after the tables");

// Records both sinks (once per process; they must outlive the library) and fills `record`: a forwarder in every
// slot that the sink serves, null in the others. Throws std::logic_error("already initialized") when sinks are
// installed already; the first sinks and tables stay in force. Returns `record`.
CallbackRecord& installCallbacks(CallbackRecord& record, Events_Base_Core& coreSink, Events_Base& extendedSink);

// Forgets both sinks when they are the installed ones, so that another pair may be installed. Only once the
// library is destroyed (no callback can arrive any more), as the owner of the sinks ends.
void uninstallCallbacks(Events_Base_Core& coreSink, Events_Base& extendedSink);

// Stops every connection that is not disconnected (with `quitMessage`), destroys every connection, then the
// library; answers vl3client_destroyClientLib's result. Afterwards the library raises no callback.
uint32_t shutDownLibrary(const std::string& quitMessage);

}  // namespace com::velmora::client::ui::clientlib
