/*
 * Turns file operations into protocol commands by writing a command word and its parameters into a
 * builder owned by the caller. The make_ functions begin with reset, while the add_ functions only
 * append and so belong after their make_ call. Nothing is sent or checked here: ids, sizes and
 * paths go in as given.
 */
#include "velmora_client_lib/src/filetransfer/clientfilemanager_commands.h"

#include "velmora_common_lib/src/commandbuilder.h"

namespace com::velmora::clientlib {
namespace {

// Writes the channel pair that every command here except ftstop carries. The cpw key goes in even
// for an empty password.
void add_channel(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password) {
    command.addParam("cid", channel_id);
    command.addParam("cpw", channel_password, true);
}

}  // namespace

void make_ftgetfilelist_command(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password,
                                const std::string& path) {
    command.reset("ftgetfilelist");
    add_channel(command, channel_id, channel_password);
    command.addParam("path", path, true);
}

void make_ftgetfileinfo_command(CommandBuilder& command) { command.reset("ftgetfileinfo"); }

// The channel pair is written anew for each file, so one command can ask about files in different
// channels.
void add_ftgetfileinfo_file(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password,
                            const std::string& name) {
    add_channel(command, channel_id, channel_password);
    command.addParam("name", name, true);
    command.nextGroup();
}

void make_ftcreatedir_command(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password,
                              const std::string& dirname) {
    command.reset("ftcreatedir");
    add_channel(command, channel_id, channel_password);
    command.addParam("dirname", dirname, true);
}

void make_ftdeletefile_command(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password) {
    command.reset("ftdeletefile");
    add_channel(command, channel_id, channel_password);
}

// Only the name repeats: for files a and b the first group holds cid, cpw and name=a, the second
// just name=b. All files therefore come from the one channel given to make_ftdeletefile_command.
void add_ftdeletefile_name(CommandBuilder& command, const std::string& name) {
    command.addParam("name", name, true);
    command.nextGroup();
}

void make_ftrenamefile_command(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password,
                               uint64_t target_channel_id, const std::string& target_channel_password,
                               const std::string& old_name, const std::string& new_name) {
    command.reset("ftrenamefile");
    add_channel(command, channel_id, channel_password);
    // With target 0 a passed target password is dropped too; with target 7 the command gains
    // tcid=7 and tcpw before the names.
    if (target_channel_id != 0) {
        command.addParam("tcid", target_channel_id);
        command.addParam("tcpw", target_channel_password, true);
    }
    command.addParam("oldname", old_name, true);
    command.addParam("newname", new_name, true);
}

void make_ftinitupload_command(CommandBuilder& command, uint16_t transfer_id, const std::string& name, uint64_t size,
                               uint64_t channel_id, const std::string& channel_password, bool overwrite, bool resume,
                               uint64_t protocol) {
    command.reset("ftinitupload");
    // The file manager looks a transfer up by this id when the server's start or status notice
    // arrives.
    command.addParam("clientftfid", transfer_id);
    command.addParam("name", name, true);
    command.addParam("size", size);
    add_channel(command, channel_id, channel_password);
    command.addParam("overwrite", overwrite);
    command.addParam("resume", resume);
    command.addParam("proto", protocol);
}

void make_ftinitdownload_command(CommandBuilder& command, uint16_t transfer_id, const std::string& name,
                                 uint64_t channel_id, const std::string& channel_password, uint64_t seek_position,
                                 uint64_t protocol) {
    command.reset("ftinitdownload");
    command.addParam("clientftfid", transfer_id);
    command.addParam("name", name, true);
    add_channel(command, channel_id, channel_password);
    command.addParam("seekpos", seek_position);
    command.addParam("proto", protocol);
}

// Both ids are uint16_t, so swapped arguments would compile unnoticed: the server's id comes
// first.
void make_ftstop_command(CommandBuilder& command, uint16_t remote_transfer_id, uint16_t transfer_id, bool delete_file) {
    command.reset("ftstop");
    command.addParam("serverftfid", remote_transfer_id);
    command.addParam("clientftfid", transfer_id);
    command.addParam("delete", delete_file);
}

}  // namespace com::velmora::clientlib
