// What the server image handler asks of the voice side: the server's identity and capabilities, a channel's
// identifier, and a download through the connection's file-transfer manager (found in the binding's
// connection store). The program fills it from the voice-library bridge; tests from the library directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace com::velmora::client::ui {

class IServerImageSource {
 public:
  // (return code, time point, size) of a finished transfer; 0 when the file is complete.
  using TransferDone =
      std::function<void(uint32_t return_code, std::chrono::system_clock::time_point time, uint64_t size)>;

  // The outcome of looking the connection up for a transfer.
  enum class TransferStart { Started, NoConnection, NoConnectionObject };

  virtual ~IServerImageSource() = default;

  // {error code, the server's unique identifier as lower-case hexadecimal of its UTF-8 bytes}; empty text on
  // an error.
  virtual std::pair<uint32_t, std::string> GetServerUidHex(uint64_t connection_id) = 0;
  // True when the server's "virtualserver_capability_extensions" holds "HTTPFT".
  virtual bool HasHttpFileTransfer(uint64_t connection_id) = 0;
  // {error code, "channel_unique_identifier" of the channel}.
  virtual std::pair<uint32_t, std::string> GetChannelUniqueIdentifier(uint64_t connection_id, uint64_t channel_id) = 0;
  // Starts the download of `remote_path` + `file_name` of the channel into `local_directory` with the two
  // flags; `done` is called once (at once when the library refuses) unless the connection is not found.
  virtual TransferStart StartFileTransfer(uint64_t connection_id, uint64_t channel_id,
                                          const std::string& channel_password, const std::string& file_name,
                                          const std::string& remote_path, const std::string& local_directory,
                                          int32_t flag1, int32_t flag2, TransferDone done) = 0;
};

}  // namespace com::velmora::client::ui
