// How a profile's secret in the desktop's keyring (the channel passwords' key, the settings records' secret) is
// found, taken over or made, so that no secret something stored still needs is ever replaced: a "none" counts
// only where the keyring proves it (a search that did not unlock proves nothing), and a secret kept under another
// name (the shared item of an earlier build, the name of this profile's folder before it moved, another
// profile's) becomes this profile's only where what the profile stores opens with it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "voice_bridge/channel_password_vault.h"

namespace com::velmora::client::ui {

// What the values a profile stores make of a candidate secret.
struct Secret_Tally {
  size_t opened = 0;  // open under the candidate
  size_t closed = 0;  // open under neither the candidate nor anything else the profile has
};
// The tally of a candidate; nothing when the stored values cannot be read now.
using Tally_Of = std::function<std::optional<Secret_Tally>(const std::string& secret)>;

// This profile's item `name` as the store gives it (possibly empty). Nothing only where the store proves that
// it holds none: its search finds none, and again after the keyring was asked to unlock (once) and read again.
// Throws Secret_Store_Error when the store cannot be reached, holds the item without giving it (its unlock
// prompt dismissed), or stays locked, so that its "none" proves nothing.
std::optional<std::string> ownProfileSecret(ISecretStore& store, const std::string& name);

// The secrets of the item `name` this profile could have had under another name: the shared item of an earlier
// build and the items under this profile's folder's earlier names (ISecretStore::others); whether the store holds
// any of them, and whether it holds one it does not give. Throws Secret_Store_Error when the store cannot be
// reached.
struct Kept_Secrets {
  std::vector<std::string> secrets;  // given, the shared one first; none empty
  bool held = false;
  bool withheld = false;
};
Kept_Secrets keptSecrets(ISecretStore& store, const std::string& name);

// The secret to keep as this profile's item `name` once ownProfileSecret proved there is none: the shared item
// of an earlier build, else an item under another profile's name, whose secret opens every stored value (and at
// least one); else `fresh` where nothing stored needs another (none is stored, or each opens under it), and, when
// `replaceUnopened`, also where the values stored open under no secret the store holds or gives (they are lost
// already). Throws Secret_Store_Error where storing `fresh` could lose what is stored: values are stored that none
// of these opens (and the store withholds a secret they may need, or `replaceUnopened` is false), or what is
// stored cannot be read while the store holds such items. Stores nothing itself.
std::string profileSecretToStore(ISecretStore& store, const std::string& name, const Tally_Of& tally,
                                 const std::string& fresh, bool replaceUnopened = false);

}  // namespace com::velmora::client::ui
