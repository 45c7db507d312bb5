// The protection of the channel passwords the user entered, kept in the settings database: one random
// 256-bit key per profile lives in the desktop's secret store, and each password is stored as "vlpw1:" +
// Base64(nonce || AES-256-GCM ciphertext || tag), with the server identifier and the channel id as
// associated data, so a copied settings file reveals nothing and a value moved to another channel or
// server does not authenticate.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace com::velmora {
class IoContextWorker;
}

namespace com::velmora::client::ui {

// A store that cannot be reached (no secret service on the bus, a locked or refused collection).
class Secret_Store_Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The desktop's secret store, reduced to the items of one profile: the keyring is one per desktop user, so every
// item is kept under the name of the profile it belongs to (its id, which moves with its folder). The items of
// earlier builds (kept by name alone and so shared by every profile of the user, or under a profile's folder) and
// those of the user's other profiles are only read: a profile takes one over only where it opens what the
// profile stores (profile_secret.h).
class ISecretStore {
 public:
  // Whose item a call means.
  enum class Owner {
    profile,  // this profile's own
    shared,   // the one of that name an earlier build kept for every profile: read, never written
  };
  // The items of a name that other profiles' names hold (every profile's but this one's).
  struct Others {
    std::vector<std::string> secrets;  // of those the store gives
    bool held = false;                 // the store holds at least one, given or not
    bool withheld = false;             // it holds one it does not give (locked, its prompt dismissed)
  };
  virtual ~ISecretStore() = default;
  // The secret of the item `name`; nothing when the store gives none: it holds no such item, or it keeps the item
  // locked (a dismissed unlock prompt answers so, without an error). May ask the desktop to unlock it. Throws
  // Secret_Store_Error when the store cannot be reached.
  virtual std::optional<std::string> lookup(const std::string& name, Owner owner) = 0;
  // Whether the store holds the item `name`, locked or not, asked without unlocking anything: an empty lookup
  // is no proof that there is none, only this "no" is, and only once unlock() answered true (a keyring that
  // cannot search a locked collection matches nothing there). Throws Secret_Store_Error when the store cannot
  // be reached.
  virtual bool holds(const std::string& name, Owner owner) = 0;
  // Asks the desktop to unlock the collection new items go to, where it is locked (one prompt). True when it is
  // unlocked now (it was, the person unlocked it, or there is none yet); false when it stays locked (the prompt
  // dismissed or failing). Throws Secret_Store_Error when the store cannot be reached.
  virtual bool unlock() = 0;
  // The items `name` under the names of other profiles (and of this profile's folder, as the build before named
  // its items). May ask the desktop to unlock them. Throws Secret_Store_Error when the store cannot be reached.
  virtual Others others(const std::string& name) = 0;
  // Stores `secret` as this profile's item `name`, replacing the one it holds. Throws Secret_Store_Error on
  // failure.
  virtual void store(const std::string& name, const std::string& label, const std::string& secret) = 0;
  // Ends a call under way (a keyring waiting for its unlock prompt would hold it for ever) and every later
  // one with Secret_Store_Error. Any thread.
  virtual void cancel() {}
};

// A channel password as the settings database keeps it: protected under the vault's key.
struct Protected_Password {
  std::string serverId;
  uint64_t channelId = 0;
  std::string stored;  // the protected form
};

class ChannelPasswordVault {
 public:
  using Key = std::array<uint8_t, 32>;
  // Runs a task once on some worker thread (the main context's I/O worker in the program).
  using Poster = std::function<void(std::function<void()>)>;
  // Tells the user that the passwords entered last only this session; on the lookup's worker.
  using Notice = std::function<void()>;
  // The protected passwords stored now; nothing when that cannot be read (no settings database), which counts
  // as passwords that might be there.
  using Stored_Passwords = std::function<std::optional<std::vector<Protected_Password>>()>;
  // Writes stored passwords anew: each (server, channel) of the list takes its `stored` as its protected form.
  // False when not all could be written.
  using Rewrite_Passwords = std::function<bool(const std::vector<Protected_Password>&)>;
  static constexpr char kPrefix[] = "vlpw1:";
  static constexpr char kItemName[] = "channel-passwords";
  static constexpr char kItemLabel[] = "Velmora channel passwords";

  // Nothing is looked up until start(). `sessionOnly` is called once, when the lookup finds no reachable or
  // unlocked store (not when stop() ended it). `stored` tells which protected passwords are stored, `rewrite`
  // writes some anew; empty: those of the connections' settings database (Connection::storedProtectedPasswords,
  // Connection::rewriteProtectedPasswords).
  explicit ChannelPasswordVault(std::shared_ptr<ISecretStore> store, Notice sessionOnly = {},
                                Stored_Passwords stored = {}, Rewrite_Passwords rewrite = {});
  ~ChannelPasswordVault();

  // Looks the key up through `post`, once per vault (later calls do nothing): this profile's item; where the
  // store proves it holds none (profile_secret.h: after an unlock where it was locked), of the keys kept under
  // another name (the one an earlier build shared among the profiles, this profile's folder's earlier names) the
  // one that opens most stored protected passwords, else a new key if none is stored or none opens with any key
  // the store gives (those passwords are lost already). The key found or made is stored as this profile's item,
  // and every stored password that opens only under another kept key is protected anew under it (so does a start
  // whose own key leaves stored passwords unopened that a kept key opens). A store that cannot be reached, that
  // holds a key it does not give (its unlock prompt dismissed) while passwords stay unopened, that stays locked,
  // or that gives no key which opens the stored passwords while it withholds one, leaves the vault without a key
  // (one warning and the session-only notice) and its items as they are: a new key stored over them would lose
  // every saved password.
  void start(const Poster& post);
  // The same on a worker thread of the vault's own, which runs the lookup and every withKey task in order: a
  // keyring waiting for its unlock prompt holds that thread alone. stop() ends it.
  void startOnOwnThread();
  // The key, waiting at most `limit` for the lookup; nothing when there is no reachable store, the lookup
  // has not finished in time or start() was never called.
  std::optional<Key> waitForKey(std::chrono::milliseconds limit) const;
  // Runs `task` with the key (waiting at most `limit` for it) on the lookup's worker, after the lookup, so a
  // keyring waiting for its unlock prompt holds up that worker and not the caller. Without a worker (start()
  // not called, the poster refuses, or stop() came) the task runs here with the key as far as it is known.
  void withKey(std::function<void(const std::optional<Key>&)> task, std::chrono::milliseconds limit);
  // Ends a lookup still under way (the vault then has no key), so the worker running it is free to end; later
  // withKey tasks run on their caller. The vault's own worker runs what was queued and ends before this returns
  // (never call it there).
  void stop();

  // Whether the stored text claims the protected form (its prefix); a text that does not is a plain password.
  static bool isProtectedForm(std::string_view stored);
  // The protected form of the password of (server, channel).
  static std::string protect(const Key& key, const std::string& serverId, uint64_t channelId,
                             const std::string& password);
  // The password of a protected value; nothing when the value does not authenticate for this key, server and
  // channel (tampered, moved, or written under another key).
  static std::optional<std::string> unprotect(const Key& key, const std::string& serverId, uint64_t channelId,
                                              std::string_view stored);

 private:
  std::optional<Key> fetchKey();
  // The passwords of `stored` that `kept` does not open but another key kept under another name does, protected
  // anew under `kept`; a store that cannot be asked leaves them as they are.
  void protectAnew(const Key& kept, const std::optional<std::vector<Protected_Password>>& stored);
  bool rewrite(const std::vector<Protected_Password>& changed);

  std::shared_ptr<ISecretStore> m_store;
  const Notice m_sessionOnly;
  const Stored_Passwords m_stored;
  const Rewrite_Passwords m_rewrite;
  std::unique_ptr<IoContextWorker> m_worker;  // startOnOwnThread's; under m_post_mutex
  std::atomic<bool> m_stopped{false};
  std::once_flag m_started;
  std::mutex m_post_mutex;
  Poster m_post;         // under m_post_mutex; empty before start() and after stop()
  std::promise<std::optional<Key>> m_promise;
  std::shared_future<std::optional<Key>> m_key;
};

// The process's vault: made on first use over the desktop's secret store, its lookup posted to the main
// context's I/O worker (without a main context it has no key). Its session-only notice goes to the hook of
// setChannelPasswordNotice. Safe from any thread.
std::shared_ptr<ChannelPasswordVault> getChannelPasswordVault();
// Where the process's vault sends its session-only notice (the binding: to the page); empty drops it.
void setChannelPasswordNotice(std::function<void()> notice);
// Stops the process's vault, if there is one (the program's quit, before its workers end).
void stopChannelPasswordVault();
// Replaces the process's vault (tests; none to go back to the desktop's on next use).
void setChannelPasswordVault(std::shared_ptr<ChannelPasswordVault> vault);

}  // namespace com::velmora::client::ui
