/*
 * Writes an ftstop command into the caller's builder, starting with reset; the server's id
 * precedes the client's, and as both are uint16_t the compiler won't catch a swap.
 */
#include "velmora_client_lib/src/filetransfer/file_transfer_commands.h"

#include "velmora_common_lib/src/commandbuilder.h"

namespace com::velmora::clientlib {

void make_ftstop_command(CommandBuilder& command, uint16_t serverTransferId, uint16_t clientTransferId,
                         bool deleteFile)
{
    command.reset("ftstop");
    command.addParam("serverftfid", serverTransferId);
    command.addParam("clientftfid", clientTransferId);
    command.addParam("delete", deleteFile);
}

}  // namespace com::velmora::clientlib
