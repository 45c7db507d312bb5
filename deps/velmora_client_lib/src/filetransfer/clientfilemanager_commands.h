// The file commands of the voice protocol: each builder fills a command builder with the command word and
// its parameters in their fixed order. String values are escaped (an empty one is written as the key alone);
// passwords are passed in the form in which the server connection sends them.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora {
class CommandBuilder;
}

namespace com::velmora::clientlib {

// "ftgetfilelist cid= cpw= path=": lists a folder of a channel's file area.
void make_ftgetfilelist_command(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password,
                                const std::string& path);
// "ftgetfileinfo", then one group per file from add_ftgetfileinfo_file ("cid= cpw= name=").
void make_ftgetfileinfo_command(CommandBuilder& command);
void add_ftgetfileinfo_file(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password,
                            const std::string& name);
// "ftcreatedir cid= cpw= dirname=".
void make_ftcreatedir_command(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password,
                              const std::string& dirname);
// "ftdeletefile cid= cpw=", then one group per file from add_ftdeletefile_name ("name=").
void make_ftdeletefile_command(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password);
void add_ftdeletefile_name(CommandBuilder& command, const std::string& name);
// "ftrenamefile cid= cpw= [tcid= tcpw=] oldname= newname=": a target channel id of 0 renames within the
// channel and leaves both target parameters out.
void make_ftrenamefile_command(CommandBuilder& command, uint64_t channel_id, const std::string& channel_password,
                               uint64_t target_channel_id, const std::string& target_channel_password,
                               const std::string& old_name, const std::string& new_name);
// "ftinitupload clientftfid= name= size= cid= cpw= overwrite= resume= proto=".
void make_ftinitupload_command(CommandBuilder& command, uint16_t transfer_id, const std::string& name, uint64_t size,
                               uint64_t channel_id, const std::string& channel_password, bool overwrite, bool resume,
                               uint64_t protocol);
// "ftinitdownload clientftfid= name= cid= cpw= seekpos= proto=".
void make_ftinitdownload_command(CommandBuilder& command, uint16_t transfer_id, const std::string& name,
                                 uint64_t channel_id, const std::string& channel_password, uint64_t seek_position,
                                 uint64_t protocol);
// "ftstop serverftfid= clientftfid= delete=".
void make_ftstop_command(CommandBuilder& command, uint16_t remote_transfer_id, uint16_t transfer_id, bool delete_file);

}  // namespace com::velmora::clientlib
