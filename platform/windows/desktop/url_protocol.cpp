#include "windows/desktop/url_protocol.h"

#include <vector>

#include "windows/desktop/common/url_protocol_rules.h"
#include "windows/desktop/program_path.h"

namespace com::velmora::client::ui {
namespace {

class Windows_Url_Registry : public I_Url_Registry {
 public:
  ~Windows_Url_Registry() override { close_key(); }

  bool key_exists(const std::wstring& key) override {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
  }
  Created create_key(const std::wstring& key) override {
    close_key();
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &m_key, &disposition) != ERROR_SUCCESS) {
      m_key = nullptr;
      return Created::Failed;
    }
    return disposition == REG_CREATED_NEW_KEY ? Created::New : Created::Existed;
  }
  void set_string(const std::wstring& name, const std::wstring& data) override {
    if (!m_key) return;
    RegSetValueExW(m_key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  void close_key() override {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
  }
  std::wstring machine_string(const std::wstring& key, const std::wstring& name) override {
    return read_registry_string(HKEY_LOCAL_MACHINE, key, name);
  }

 private:
  HKEY m_key = nullptr;
};

}  // namespace

std::wstring read_registry_string(HKEY root, const std::wstring& subkey, const std::wstring& name) {
  DWORD size = 0;
  if (RegGetValueW(root, subkey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(root, subkey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  return std::wstring(buffer.data(), size >= sizeof(wchar_t) ? size / sizeof(wchar_t) - 1 : 0);
}

void is_url_protocol_registered() {
  Windows_Url_Registry registry;
  EnsureUrlProtocolsRegistered(registry, running_program_path());
}

bool register_url_protocols() {
  Windows_Url_Registry registry;
  return RegisterUrlProtocols(registry, running_program_path());
}

}  // namespace com::velmora::client::ui
