// The hand-over of a client URL from a second start to the running instance: a named POSIX shared-memory
// segment of the user's and the profile's own ("vl5client-shm-<uid>-<profile>", 2048 bytes, owner read-write
// only) holding the text "connect", its mutex "mtx" and the condition "cnd". The running instance creates it and
// listens on its own thread; a starting process writes its URL into it and exits. A profile runs once: its
// running program holds a lock in the profile's folder, and a second start of it hands over its link (or asks
// for the window) and ends, with or without a session bus. Programs of other profiles of the same user run
// beside it, each listening on its own profile's name.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/signals2/signal.hpp>

#include "cef/command_line.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// The URL this process was asked to open: the switch "connect" when it holds a client URL, else the first
// plain argument that is one; empty when there is none.
std::string GetConnectArgument(const cef::Command_Line& command_line);
// True when the text begins with "velmora://" or "vl3server://" (case-sensitive, at position 0).
bool IsClientUrl(const std::string& text);

// The running program of a profile: an exclusive advisory lock on "instance.lock" in the profile's folder,
// held while the object lives (its descriptor is not inherited by the programs this one starts). The lock goes
// with the process, however it ends. Its holder writes its computer's name and its process number into the
// file, so that a start it keeps out can say where the profile is in use.
class ProfileLock {
 public:
  static constexpr char kFileName[] = "instance.lock";
  // Who holds the profile, as its program wrote it into the file: the computer's name and the process number;
  // empty and 0 where the file does not say (a program of an older build).
  struct Holder {
    std::string host;
    long pid = 0;
  };

  // Waits up to `wait` for a program that is ending to leave the profile (a start after an update's patching).
  explicit ProfileLock(const std::filesystem::path& config_directory,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  ~ProfileLock();
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  // True while this object holds the profile; false when another process holds it or the lock could not be
  // taken at all (then the profile counts as held: nothing would keep a second program off it).
  bool Held() const { return m_held; }
  // Another process holds it: neither held here nor refused (every refusal is a Failure()).
  bool TakenByAnother() const { return !m_held && m_failure == 0; }
  // Why the lock could be neither taken nor found taken (the folder refuses the file, its file system refuses
  // locks: ENOLCK), as an errno; 0 otherwise.
  int Failure() const { return m_failure; }
  // The holder the file names, read when another process holds the profile.
  const Holder& holder() const { return m_holder; }

 private:
  int m_fd = -1;
  bool m_held = false;
  int m_failure = 0;
  Holder m_holder;
};

// This computer's name, as ProfileLock writes it for its holder.
std::string ThisComputer();

namespace connect_ipc {

inline constexpr char kSegmentName[] = "vl5client-shm";
// What a second start of a running profile without a link hands over: the running window comes to the front.
inline constexpr char kShowRequest[] = "show";
inline constexpr size_t kSegmentSize = 2048;
inline constexpr size_t kMaxMessageBytes = 512;

// The segment's name for this user: `base`, "-" and the user's number. Segment names are one for the whole
// machine: a name without the user would let one user's program (or any local account that made it first)
// keep every other user's instance from listening.
std::string UserSegmentName(const std::string& base);
// The segment of the profile whose configuration folder is `config_directory`: UserSegmentName of kSegmentName,
// "-" and 16 lower-case hexadecimal digits of the SHA-256 of the folder's canonical path (NameProfile's folder: a
// link to the folder, or its path written otherwise, names the same profile; a copy of it is another). A name of the user alone would hand a start of one
// profile to the running program of another, and leave the second profile's program without a listener.
// The environment variable VELMORA_SINGLE_INSTANCE_SEGMENT, when it names a base, replaces all of it by
// UserSegmentName of that base, whatever the profile (tests that run several instances at once on one machine,
// a second installation beside the first).
std::string SegmentName(const std::filesystem::path& config_directory);
// True when a file of that segment's name exists and belongs to another user: one whose listener cannot serve
// the name, so that this user's starts reach no running instance.
bool SegmentNameTakenByAnotherUser(const std::string& name);

class IPC_Client {
 public:
  virtual ~IPC_Client() = default;
  // Hands the text (1 to 512 bytes) to the running instance. True once it is written and the listener
  // woken; false for a text of the wrong length, without a running instance (no segment, one whose listener
  // is gone, or a file that is not a set-up segment of this user's, mode 0600: such a file is never mapped),
  // or when the listener did not take the previous text within 2 s.
  virtual bool send(const std::string& message) = 0;
};

class IPC_Server {
 public:
  using Handler = std::function<void(std::string)>;
  virtual ~IPC_Server() = default;
  // Emitted on the listener thread with each text a starting process handed over.
  boost::signals2::signal<void(std::string)> received;
};

class IPC_Client_Shmem final : public IPC_Client {
 public:
  explicit IPC_Client_Shmem(std::string segment_name);
  bool send(const std::string& message) override;

 private:
  const std::string m_name;
};

class IPC_Server_Shmem final : public IPC_Server {
 public:
  // Starts the listener, which replaces a segment of that name that nobody serves with its own; the segment
  // of a live instance is left to it (this one then hears no hand-overs). `on_received` is connected to
  // `received` before the listener serves: a start counts its text as handed over once it is in the segment, so
  // a text taken before anyone listened would be lost. Throws std::system_error when the thread cannot be
  // started.
  explicit IPC_Server_Shmem(std::string segment_name, Handler on_received = {});
  // Stops the listener (a stop never waits for a hand-over), joins it; the segment's name is removed.
  ~IPC_Server_Shmem() override;

  // True once the listener serves the segment (tests wait for it); false again when it could not create it.
  bool Listening() const { return m_listening.load(); }

 private:
  struct Shared;
  void Listen();

  const std::string m_name;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_listening{false};
  std::unique_ptr<Shared> m_shared;   // the segment's objects while the listener serves them
  std::thread m_thread;
};

// The hand-over of the profile whose configuration folder is `config_directory` (its SegmentName); the server
// gives every text it takes to `on_received`, from its first one on.
std::unique_ptr<IPC_Client> create_ipc_client(const std::filesystem::path& config_directory);
std::unique_ptr<IPC_Server> create_ipc_server(const std::filesystem::path& config_directory,
                                              IPC_Server::Handler on_received);

}  // namespace connect_ipc
}  // namespace com::velmora::client::ui
