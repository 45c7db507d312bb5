// Registering the client for "velmora://" and "vl3server://" links in the current user's registry: the
// ProgID with its open command, the URL classes and the default-programs capabilities, beside those of the
// generation-3 client when that one is installed for the machine (then the user chooses which opens
// "vl3server" links). Written once: the capabilities key of this client marks the registration done.
#pragma once

#include <string>
#include <string_view>

namespace com::velmora::client::ui {

// What the registration needs of the registry; the Windows body is over the current user's hive.
class I_Url_Registry {
 public:
  enum class Created { New, Existed, Failed };
  virtual ~I_Url_Registry() = default;
  // True when the current user's `key` can be opened for reading.
  virtual bool key_exists(const std::wstring& key) = 0;
  // Creates or opens the current user's `key` for writing; it becomes the key the next values go to.
  virtual Created create_key(const std::wstring& key) = 0;
  // Writes a text value (an empty name is the default value) into the key created last; failures ignored.
  virtual void set_string(const std::wstring& name, const std::wstring& data) = 0;
  // Closes the key created last.
  virtual void close_key() = 0;
  // The machine-wide text value, empty when it is absent or no text.
  virtual std::wstring machine_string(const std::wstring& key, const std::wstring& name) = 0;
};

inline constexpr wchar_t kClientCapabilitiesKey[] = L"Software\\Velmora\\VL5Client\\Capabilities";

// The open command of this client: "<program>" --connect="%1" (the system puts the link in place of %1).
std::wstring UrlOpenCommand(std::wstring_view program);

// Writes the generation-3 client's block (when it is installed and its capabilities key is new), then this
// client's. False when the program path is empty or one of this client's first five keys cannot be
// created (the keys after it are left out); true otherwise. A key outside those five that cannot be
// created is skipped with its values.
bool RegisterUrlProtocols(I_Url_Registry& registry, std::wstring_view program);

// Registers unless this client's capabilities key exists; it is never refreshed.
void EnsureUrlProtocolsRegistered(I_Url_Registry& registry, std::wstring_view program);

}  // namespace com::velmora::client::ui
