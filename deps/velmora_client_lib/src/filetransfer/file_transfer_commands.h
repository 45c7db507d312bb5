// Builders of the voice protocol's file transfer commands.
#pragma once

#include <cstdint>

namespace com::velmora {
class CommandBuilder;
}

namespace com::velmora::clientlib {

// Fills `command` with "ftstop": the server's and this side's ids of the transfer and whether the server is
// to delete its file.
void make_ftstop_command(CommandBuilder& command, uint16_t serverTransferId, uint16_t clientTransferId,
                         bool deleteFile);

}  // namespace com::velmora::clientlib
