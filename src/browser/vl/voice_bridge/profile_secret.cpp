#include "voice_bridge/profile_secret.h"

#include <vector>

namespace com::velmora::client::ui {

std::optional<std::string> ownProfileSecret(ISecretStore& store, const std::string& name) {
  using Owner = ISecretStore::Owner;
  if (auto secret = store.lookup(name, Owner::profile)) return secret;
  // No secret given. Unless the store says it holds none, it holds one behind a dismissed unlock prompt.
  if (store.holds(name, Owner::profile)) throw Secret_Store_Error("it holds this profile's item but gives none");
  // A keyring that cannot search a locked collection said "none" for what it may keep there.
  if (!store.unlock()) throw Secret_Store_Error("it stays locked, so it cannot tell whether it holds this profile's item");
  if (auto secret = store.lookup(name, Owner::profile)) return secret;
  if (store.holds(name, Owner::profile)) throw Secret_Store_Error("it holds this profile's item but gives none");
  return std::nullopt;
}

Kept_Secrets keptSecrets(ISecretStore& store, const std::string& name) {
  using Owner = ISecretStore::Owner;
  Kept_Secrets kept;
  const std::optional<std::string> shared = store.lookup(name, Owner::shared);
  const bool sharedHeld = shared || store.holds(name, Owner::shared);
  if (shared && !shared->empty()) kept.secrets.push_back(*shared);
  ISecretStore::Others others = store.others(name);
  for (std::string& secret : others.secrets)
    if (!secret.empty()) kept.secrets.push_back(std::move(secret));
  kept.held = sharedHeld || others.held;
  kept.withheld = (sharedHeld && !shared) || others.withheld;
  return kept;
}

std::string profileSecretToStore(ISecretStore& store, const std::string& name, const Tally_Of& tally,
                                 const std::string& fresh, bool replaceUnopened) {
  // Nothing stored needs a secret: none kept under another name is asked for.
  const std::optional<Secret_Tally> none = tally(fresh);
  if (none && none->opened == 0 && none->closed == 0) return fresh;
  const Kept_Secrets kept = keptSecrets(store, name);
  for (const std::string& candidate : kept.secrets) {
    if (candidate == fresh) continue;
    const std::optional<Secret_Tally> t = tally(candidate);
    if (t && t->opened > 0 && t->closed == 0) return candidate;
  }
  const std::optional<Secret_Tally> t = tally(fresh);
  if (t) {
    if (t->closed == 0 || (replaceUnopened && !kept.withheld)) return fresh;
    throw Secret_Store_Error("it gives no secret that opens what this profile stores");
  }
  if (kept.held)
    throw Secret_Store_Error("what this profile stores cannot be read to tell whether a secret it holds is theirs");
  return fresh;
}

}  // namespace com::velmora::client::ui
