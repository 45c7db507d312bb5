/*
 * Encrypts saved channel passwords under one profile key that is kept in the secret store. The key
 * is looked up once, on a posted task, and its outcome is shared through a future: withKey and
 * waitForKey read it, and an empty outcome means no key for this session. The lookup may also
 * adopt a key kept under another name and protect the passwords of other kept keys anew. protect
 * and unprotect are static and need no vault, only a key. One shared vault serves the process, and
 * it has to be stopped before its thread can end.
 */
#include "voice_bridge/channel_password_vault.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "velmora_common_lib/src/io_context_worker.h"
#include "voice_bridge/bridge_log.h"
#include "shell/utilities.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/profile_secret.h"
#include "voice_bridge/secret_store_linux.h"

namespace com::velmora::client::ui {
namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kPrefixLength = sizeof(ChannelPasswordVault::kPrefix) - 1;

// Binds a sealed password to its server and channel, so a text copied to another channel does not
// open. The zero byte keeps the two parts apart: without it server "ab1" with channel 2 and server
// "ab" with channel 12 would both give "ab12".
std::string associatedData(const std::string& serverId, uint64_t channelId) {
  std::string aad = serverId;
  aad.push_back('\0');
  aad += std::to_string(channelId);
  return aad;
}

// Frees the OpenSSL context on each way out of the scope, exceptions included. The constructor
// throws on failure, so ctx is not null in a finished object.
struct Cipher_Context {
  Cipher_Context() : ctx(EVP_CIPHER_CTX_new()) {
    if (!ctx) throw std::bad_alloc();
  }
  ~Cipher_Context() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

// The key of a stored item's text; nothing when it is not one.
std::optional<ChannelPasswordVault::Key> keyOf(const std::string& stored) {
  const std::vector<uint8_t> bytes = Base64DecodeToBytes(stored);
  // A text that decodes to another length is no key; the caller then treats the stored item as
  // unusable.
  if (bytes.size() != ChannelPasswordVault::Key().size()) return std::nullopt;
  ChannelPasswordVault::Key key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Guards both globals below. It is not held while the notice runs or while a vault is being
// stopped.
std::mutex g_vault_mutex;
std::shared_ptr<ChannelPasswordVault> g_vault;
std::function<void()> g_notice;   // under g_vault_mutex

}  // namespace

ChannelPasswordVault::ChannelPasswordVault(std::shared_ptr<ISecretStore> store, Notice sessionOnly,
                                           Stored_Passwords stored, Rewrite_Passwords rewrite)
    : m_store(std::move(store)),
      m_sessionOnly(std::move(sessionOnly)),
      m_stored(std::move(stored)),
      m_rewrite(std::move(rewrite)),
      m_key(m_promise.get_future().share()) {}

ChannelPasswordVault::~ChannelPasswordVault() {
  // The vault's own thread ends with it (a lookup waiting on a prompt is cancelled first); a store it was lent
  // without one is left as it is.
  bool own_thread = false;
  {
    std::lock_guard lock(m_post_mutex);
    own_thread = m_worker != nullptr;
  }
  // The posted lookup uses `this`, so it has to end before the members go.
  if (own_thread) stop();
}

// Safe to call again: a second call finds the worker and returns. When no thread can be made,
// start still runs with a poster that throws, so the future gets an empty outcome and nobody waits
// for a lookup that will never come.
void ChannelPasswordVault::startOnOwnThread() {
  std::unique_lock lock(m_post_mutex);
  if (m_worker) return;
  try {
    m_worker = std::make_unique<IoContextWorker>();
  } catch (const std::exception& e) {
    if (auto log = clientlib::bridgeLogger()) log->warn("Channel passwords: no thread for the key lookup: {}", e.what());
  }
  boost::asio::io_context* context = m_worker ? &m_worker->GetIoContext() : nullptr;
  // start takes m_post_mutex itself, so it has to be free by then.
  lock.unlock();
  start([context](std::function<void()> task) {
    if (!context) throw Secret_Store_Error("no thread for the key lookup");
    boost::asio::post(*context, std::move(task));
  });
}

// Only the first call counts; a later poster is ignored, because the promise can be fulfilled only
// once. With a lent poster the vault must outlive the posted lookup, which holds a plain `this`.
void ChannelPasswordVault::start(const Poster& post) {
  std::call_once(m_started, [&] {
    try {
      // The lookup is posted before m_post is published, so tasks from withKey queue up behind it.
      // Until then withKey runs its task on the caller's thread.
      post([this] { m_promise.set_value(fetchKey()); });
      std::lock_guard lock(m_post_mutex);
      m_post = post;
    } catch (const std::exception& e) {
      if (auto log = clientlib::bridgeLogger()) log->warn("Channel passwords: the key lookup could not start: {}", e.what());
      m_promise.set_value(std::nullopt);
    }
  });
}

namespace {

// Which of `keys` opens each stored password first: its index, or -1 for none.
std::vector<int> openedBy(const std::vector<ChannelPasswordVault::Key>& keys, const std::vector<Protected_Password>& stored) {
  std::vector<int> by(stored.size(), -1);
  for (size_t v = 0; v < stored.size(); ++v) {
    // The search for a password ends at the first key that opens it. With two keys and three
    // passwords, {1, 0, -1} says the second key opens the first password, the first key the
    // second, and none the third.
    for (size_t k = 0; k < keys.size() && by[v] < 0; ++k) {
      if (ChannelPasswordVault::unprotect(keys[k], stored[v].serverId, stored[v].channelId, stored[v].stored))
        by[v] = static_cast<int>(k);
    }
  }
  return by;
}

// Texts that are no key are skipped, so an index into the result need not match the index in
// `secrets`.
std::vector<ChannelPasswordVault::Key> keysOf(const std::vector<std::string>& secrets) {
  std::vector<ChannelPasswordVault::Key> keys;
  for (const std::string& secret : secrets)
    if (auto key = keyOf(secret)) keys.push_back(*key);
  return keys;
}

// The passwords that `from` opens (by[v] names a key other than `keep`), protected under `to`.
std::vector<Protected_Password> movedUnder(const ChannelPasswordVault::Key& to, const std::vector<ChannelPasswordVault::Key>& from,
                                           const std::vector<int>& by, int keep,
                                           const std::vector<Protected_Password>& stored) {
  std::vector<Protected_Password> moved;
  for (size_t v = 0; v < stored.size(); ++v) {
    if (by[v] < 0 || by[v] == keep) continue;
    const Protected_Password& p = stored[v];
    // by[v] indexes `from`, so `by` has to come from openedBy with these same two lists.
    const auto password = ChannelPasswordVault::unprotect(from[static_cast<size_t>(by[v])], p.serverId, p.channelId, p.stored);
    if (password) moved.push_back({p.serverId, p.channelId, ChannelPasswordVault::protect(to, p.serverId, p.channelId, *password)});
  }
  return moved;
}

}  // namespace

bool ChannelPasswordVault::rewrite(const std::vector<Protected_Password>& changed) {
  // Nothing to change counts as success and writes nothing.
  if (changed.empty()) return true;
  const bool written = m_rewrite ? m_rewrite(changed) : Connection::rewriteProtectedPasswords(changed);
  if (auto log = clientlib::bridgeLogger()) {
    if (written)
      log->info("Channel passwords: {} saved password(s) of another kept key are protected under this profile's key",
                changed.size());
    else
      log->warn("Channel passwords: saved passwords of another kept key could not be protected anew");
  }
  return written;
}

// Looks after passwords that the profile's own key does not open. A failure here is only logged:
// the own key stays in use and the passwords stay as they were, so a later start can try again.
void ChannelPasswordVault::protectAnew(const Key& kept, const std::optional<std::vector<Protected_Password>>& stored) {
  if (!stored) return;
  std::vector<Protected_Password> unopened;
  for (const Protected_Password& p : *stored)
    if (!unprotect(kept, p.serverId, p.channelId, p.stored)) unopened.push_back(p);
  if (unopened.empty()) return;
  try {
    // Left behind by a key that an earlier start replaced (the moved folder's): a key kept under another name
    // may still open them.
    const std::vector<Key> keys = keysOf(keptSecrets(*m_store, kItemName).secrets);
    // The -1 excludes no key, since passwords with index -1 are skipped anyway.
    rewrite(movedUnder(kept, keys, openedBy(keys, unopened), -1, unopened));
  } catch (const std::exception& e) {
    if (auto log = clientlib::bridgeLogger()) log->info("Channel passwords: the keys kept under other names were not read ({})", e.what());
  }
}

// Decides which key this profile uses. Its own stored key wins; without one, the kept key that
// opens the most saved passwords is adopted; if none opens any, a fresh key is stored. Each
// doubtful case throws before anything is written, and the catch at the end turns it into a
// session without a key. std::exception does not leave this method, so the promise gets its value.
std::optional<ChannelPasswordVault::Key> ChannelPasswordVault::fetchKey() {
  try {
    if (!m_store) throw Secret_Store_Error("no secret store");
    Key key;
    // The fresh key is drawn before the store is read, so a lack of random bytes ends the lookup
    // before anything has changed.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw Secret_Store_Error("no random bytes");
    const std::string fresh = Base64Encode(key.data(), key.size());
    const Stored_Passwords source = m_stored ? m_stored : Stored_Passwords([] { return Connection::storedProtectedPasswords(); });
    if (auto own = ownProfileSecret(*m_store, kItemName)) {
      if (auto kept = keyOf(*own)) {
        protectAnew(*kept, source());
        return kept;
      }
      // Nothing opens under a key that is none: a new one loses nothing.
      if (auto log = clientlib::bridgeLogger()) log->warn("Channel passwords: the stored key is unusable; a new one replaces it");
      m_store->store(kItemName, kItemLabel, fresh);
      return key;
    }
    const std::optional<std::vector<Protected_Password>> stored = source();
    const Kept_Secrets kept = keptSecrets(*m_store, kItemName);
    // The passwords are unreadable, which is not the same as there being none. If the store holds
    // keys, one may belong to them, so nothing is replaced; if it holds none, a fresh key
    // displaces nothing.
    if (!stored) {
      if (kept.held)
        throw Secret_Store_Error("what this profile stores cannot be read to tell whether a key it holds is theirs");
      m_store->store(kItemName, kItemLabel, fresh);
      return key;
    }
    // Of the kept keys the one that opens most stays; what another opens is protected anew under it. Where a
    // withheld key may open what none of these does, nothing is decided now.
    const std::vector<Key> keys = keysOf(kept.secrets);
    const std::vector<int> by = openedBy(keys, *stored);
    std::vector<size_t> count(keys.size(), 0);
    bool unopened = false;
    // For by = {0, 1, 1, -1} the counts are {1, 2}: the second key is adopted, the first password
    // is moved under it and the last stays as it is. On a tie max_element picks the earlier key.
    for (const int k : by) {
      if (k >= 0) ++count[static_cast<size_t>(k)];
      unopened = unopened || k < 0;
    }
    const auto most = std::max_element(count.begin(), count.end());
    // This has to come before any store call below, or a new key could take the place of one that
    // is merely withheld at the moment.
    if (unopened && kept.withheld) throw Secret_Store_Error("it withholds a key that saved passwords may need");
    // With no keys the count list is empty and max_element returns its end, which must be tested
    // before it is dereferenced.
    if (most == count.end() || *most == 0) {
      if (!stored->empty()) {
        if (auto log = clientlib::bridgeLogger())
          log->warn("Channel passwords: no key the keyring holds opens the saved passwords; they are lost, a new key replaces theirs");
      }
      m_store->store(kItemName, kItemLabel, fresh);
      return key;
    }
    const int best = static_cast<int>(most - count.begin());
    const Key chosen = keys[static_cast<size_t>(best)];
    // The key is stored as the profile's own before any password is rewritten under it. If the
    // rewrite then reports failure, the next start finds this key and protectAnew tries the
    // remaining passwords again.
    m_store->store(kItemName, kItemLabel, Base64Encode(chosen.data(), chosen.size()));
    if (auto log = clientlib::bridgeLogger()) log->info("Channel passwords: the key of the saved passwords is now this profile's own");
    rewrite(movedUnder(chosen, keys, by, best, *stored));
    return chosen;
  } catch (const std::exception& e) {
    if (auto log = clientlib::bridgeLogger()) {
      log->warn("Channel passwords: no secret store ({}); saved passwords are not read and new ones last this session",
                e.what());
    }
    // A lookup that stop() cancelled is the program's quit, nothing to tell.
    if (m_sessionOnly && !m_stopped.load()) {
      // An exception from the notice is caught here, so it cannot keep the lookup from giving its
      // outcome.
      try {
        m_sessionOnly();
      } catch (const std::exception& notice) {
        if (auto log = clientlib::bridgeLogger()) log->warn("Channel passwords: the notice was not given: {}", notice.what());
      }
    }
    return std::nullopt;
  }
}

// The order matters. The flag is set first so that a cancelled lookup gives no notice, and the
// store is cancelled before the worker is ended, which would otherwise wait for an open prompt. A
// second call finds no worker and does no harm.
void ChannelPasswordVault::stop() {
  m_stopped = true;
  std::unique_ptr<IoContextWorker> worker;
  {
    std::lock_guard lock(m_post_mutex);
    // The poster keeps a plain pointer to the worker's io_context, so it is dropped before the
    // worker. From now on withKey runs tasks on the caller's thread.
    m_post = nullptr;
    // The worker is taken out under the lock but ended outside it, so tasks still running can take
    // m_post_mutex.
    worker = std::move(m_worker);
  }
  if (m_store) m_store->cancel();
  // Its queued tasks (saves of what connections changed) run to their end first.
  worker.reset();
}

void ChannelPasswordVault::withKey(std::function<void(const std::optional<Key>&)> task,
                                   std::chrono::milliseconds limit) {
  // Copied under the lock and called outside it, so that a poster is free to take its time or call
  // back into the vault.
  Poster post;
  {
    std::lock_guard lock(m_post_mutex);
    post = m_post;
  }
  if (post) {
    try {
      // The lookup was posted first: on the worker the task finds it done (or still waits, bounded). The task
      // holds the lookup's outcome itself, not the vault.
      post([key = m_key, task, limit] {
        // The limit counts from the moment the task runs, not from the call of withKey. A lookup
        // that is late and one that found no key both give the task an empty key.
        task(key.wait_for(limit) == std::future_status::ready ? key.get() : std::optional<Key>());
      });
      return;
    } catch (const std::exception&) {
      // No worker to take it: it runs here.
    }
  }
  // `task` was copied into the lambda above, not moved, so it is still whole here. The zero wait
  // keeps the caller from blocking: a lookup not yet done counts as no key.
  task(waitForKey(std::chrono::milliseconds(0)));
}

// An empty answer can mean that the lookup is still running or that it ended without a key;
// callers cannot tell which.
std::optional<ChannelPasswordVault::Key> ChannelPasswordVault::waitForKey(std::chrono::milliseconds limit) const {
  if (m_key.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return m_key.get();
}

bool ChannelPasswordVault::isProtectedForm(std::string_view stored) {
  // substr from 0 accepts texts shorter than the prefix; they then simply compare unequal.
  return stored.substr(0, kPrefixLength) == std::string_view(kPrefix, kPrefixLength);
}

// The sealed bytes are nonce, ciphertext and tag in that order, then Base64 behind the prefix. An
// 8-byte password gives 12 + 8 + 16 = 36 bytes, or 48 characters. GCM does not pad, so the length
// of the password can be read from the length of the text.
std::string ChannelPasswordVault::protect(const Key& key, const std::string& serverId, uint64_t channelId,
                                          const std::string& password) {
  std::string sealed(kNonceBytes + password.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // Each call draws a new nonce, since GCM loses its protection when a nonce is used twice under
  // one key. The same password therefore gives a different text each time, and stored texts cannot
  // be compared for equality.
  if (RAND_bytes(out, kNonceBytes) != 1) throw std::runtime_error("no random bytes");
  const std::string aad = associatedData(serverId, channelId);
  Cipher_Context c;
  int length = 0;
  // The steps depend on their order: cipher, nonce length, key and nonce, associated data (no
  // output buffer), plaintext, and the tag only after the final step. The && chain stops at the
  // first failure.
  bool ok = EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), out) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(c.ctx, out + kNonceBytes, &length,
                              reinterpret_cast<const unsigned char*>(password.data()),
                              static_cast<int>(password.size())) == 1 &&
            EVP_EncryptFinal_ex(c.ctx, out + kNonceBytes + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out + kNonceBytes + password.size()) == 1;
  if (!ok) throw std::runtime_error("password encryption failed");
  return kPrefix + Base64Encode(sealed);
}

// Answers nothing for a wrong key, another server or channel, or any changed byte, without saying
// which. openedBy relies on this to find the key that belongs to a password.
std::optional<std::string> ChannelPasswordVault::unprotect(const Key& key, const std::string& serverId,
                                                           uint64_t channelId, std::string_view stored) {
  if (!isProtectedForm(stored)) return std::nullopt;
  const std::string_view body = stored.substr(kPrefixLength);
  const std::string sealed = Base64Decode(body.data(), body.size());
  // A decoder that skipped characters would let two texts share one value; only the canonical text counts.
  if (sealed.size() < kNonceBytes + kTagBytes || Base64Encode(sealed) != body) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  // Cannot wrap below zero, because the size test above requires room for nonce and tag. Exactly
  // 28 bytes is a sealed empty password.
  const size_t cipherLength = sealed.size() - kNonceBytes - kTagBytes;
  const std::string aad = associatedData(serverId, channelId);
  std::string password(cipherLength, '\0');
  std::array<unsigned char, kTagBytes> tag;
  std::copy(in + kNonceBytes + cipherLength, in + sealed.size(), tag.begin());
  Cipher_Context c;
  int length = 0;
  const bool ok =
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), in) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(password.data()), &length, in + kNonceBytes,
                        static_cast<int>(cipherLength)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(password.data()) + length, &length) == 1;
  // The tag is checked in the final step only, so until then the buffer holds unverified text,
  // which is dropped here on failure.
  if (!ok) return std::nullopt;
  return password;
}

std::shared_ptr<ChannelPasswordVault> getChannelPasswordVault() {
  std::lock_guard lock(g_vault_mutex);
  if (!g_vault) {
    // Built on the first call, and the key lookup starts with it. The callback reads g_notice when
    // it runs, so a notice installed after the vault was made is still used if it comes in time.
    g_vault = std::make_shared<ChannelPasswordVault>(ProcessSecretStore(), [] {
      std::function<void()> notice;
      {
        std::lock_guard lock(g_vault_mutex);
        // The notice is copied and called after the lock is released, so it may itself call
        // functions here that take g_vault_mutex.
        notice = g_notice;
      }
      if (notice) notice();
    });
    // On a thread of the vault's own: a keyring waiting on its unlock prompt holds that alone, not the main
    // context's I/O worker with the HTTP clients and transfers. The lookup is only posted here, so the notice
    // above never runs under this lock.
    g_vault->startOnOwnThread();
  }
  return g_vault;
}

void stopChannelPasswordVault() {
  std::shared_ptr<ChannelPasswordVault> vault;
  {
    std::lock_guard lock(g_vault_mutex);
    vault = g_vault;
  }
  // Stopped outside the lock: the vault's thread may be waiting for g_vault_mutex to read the
  // notice, and stop waits for that thread. g_vault stays set, so getChannelPasswordVault keeps
  // returning the stopped vault instead of making a new one.
  if (vault) vault->stop();
}

// An empty function removes the notice.
void setChannelPasswordNotice(std::function<void()> notice) {
  std::lock_guard lock(g_vault_mutex);
  g_notice = std::move(notice);
}

// Passing null makes the next getChannelPasswordVault build a new vault. A vault given here is not
// started; the caller does that.
void setChannelPasswordVault(std::shared_ptr<ChannelPasswordVault> vault) {
  std::lock_guard lock(g_vault_mutex);
  g_vault = std::move(vault);
}

}  // namespace com::velmora::client::ui
