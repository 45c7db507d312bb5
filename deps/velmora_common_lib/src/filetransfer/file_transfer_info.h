// The facts of one file transfer: the fixed ones (id, names, folders, direction) with the full local and
// remote paths they make, and the changing values (sizes, progress, state) in their empty, initialising form.
#pragma once

#include <cstdint>
#include <string>

#include "velmora_common_lib/src/filetransfer/transfer_rate_statistics.h"

namespace com::velmora::commonlib {

// Which side sends the file's bytes.
enum class Sending_Side : uint32_t {
    LOCAL_IS_SENDING = 0,   // upload
    REMOTE_IS_SENDING = 1,  // download
};

enum class File_Transfer_State : uint32_t {
    INITIALISING = 0,
    TRANSFERRING = 1,
    FINISHED = 2,
    EXPIRED = 3,
};

// Fixed facts of one transfer, shared between the file manager, the transfer and its callbacks.
struct File_Transfer_Immutable_Info {
    uint16_t transfer_id = 0;
    std::string file_name;      // without folder
    std::string local_folder;   // ends in "/"
    std::string remote_folder;  // ends in "/" whenever the remote path had one
    bool overwrite = false;
    bool resume = false;
    Sending_Side sending_side = Sending_Side::LOCAL_IS_SENDING;

    // The local folder directly followed by the file name (the folder carries the separator).
    std::string local_path() const { return local_folder + file_name; }
    // The remote folder directly followed by the file name.
    std::string remote_path() const { return remote_folder + file_name; }
};

// Changing values of one transfer; byte counts are unsigned 64-bit. The empty form (every value 0, state
// INITIALISING) is also the progress reported for a transfer id nobody holds.
struct File_Transfer_Mutable_Info {
    uint64_t local_size = 0;
    uint64_t remote_size = 0;
    uint64_t total_size = 0;
    uint64_t start_offset = 0;
    uint64_t transferred = 0;
    uint16_t remote_transfer_id = 0;
    File_Transfer_State state = File_Transfer_State::INITIALISING;
};

// A transfer's speeds at one moment, with its direction so the caller can pick its own side.
struct File_Transfer_Statistics {
    Sending_Side sending_side = Sending_Side::LOCAL_IS_SENDING;
    Transfer_Rate_Statistics rates;
};

}  // namespace com::velmora::commonlib
