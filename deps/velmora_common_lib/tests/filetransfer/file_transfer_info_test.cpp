// The facts of a file transfer: the joined local and remote paths.
#include <gtest/gtest.h>

#include "velmora_common_lib/src/customfilehelpers.h"
#include "velmora_common_lib/src/filetransfer/file_transfer_info.h"

namespace com::velmora::commonlib {
namespace {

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
