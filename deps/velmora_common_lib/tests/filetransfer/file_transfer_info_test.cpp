// The facts of a file transfer: the empty changing values and the joined local and remote paths.
#include <gtest/gtest.h>

#include "velmora_common_lib/src/customfilehelpers.h"
#include "velmora_common_lib/src/filetransfer/file_transfer_info.h"

namespace com::velmora::commonlib {
namespace {

TEST(FileTransferInfo, EmptyChangingValuesMeanInitialising) {
    const File_Transfer_Mutable_Info info;
    EXPECT_EQ(info.local_size, 0u);
    EXPECT_EQ(info.remote_size, 0u);
    EXPECT_EQ(info.total_size, 0u);
    EXPECT_EQ(info.start_offset, 0u);
    EXPECT_EQ(info.transferred, 0u);
    EXPECT_EQ(info.remote_transfer_id, 0u);
    EXPECT_EQ(info.state, File_Transfer_State::INITIALISING);
    EXPECT_EQ(static_cast<uint32_t>(info.state), 0u);
}

TEST(FileTransferInfo, PathsJoinFolderAndNameWithoutAddingASeparator) {
    // An upload of /docs/a.txt from the local folder /home/user/ (the caller adds the final "/").
    const std::string remote = "/docs/a.txt";
    File_Transfer_Immutable_Info info;
    info.transfer_id = 3;
    info.file_name = CustomFileHelpers::getFileNamePart(remote);
    info.remote_folder = CustomFileHelpers::getDirectoryPart(remote);
    info.local_folder = "/home/user/";
    EXPECT_EQ(info.file_name, "a.txt");
    EXPECT_EQ(info.remote_folder, "/docs/");
    EXPECT_EQ(info.local_path(), "/home/user/a.txt");
    EXPECT_EQ(info.remote_path(), "/docs/a.txt");
    info.remote_folder = "";
    EXPECT_EQ(info.remote_path(), "a.txt");
}

}  // namespace
}  // namespace com::velmora::commonlib
