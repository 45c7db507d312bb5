// A security descriptor whose access list lets only the signed-in user in (and the system), for pipes that
// must not be opened by another account on the machine.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace com::velmora::ipc {

class User_Only_Security {
 public:
  User_Only_Security() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> user(size);
    LPWSTR sid_text = nullptr;
    if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid_text)) {
      const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid_text) + L")(A;;GA;;;SY)";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr);
      LocalFree(sid_text);
    }
    CloseHandle(token);
  }
  ~User_Only_Security() { LocalFree(m_descriptor); }
  // Null when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() {
    if (!m_descriptor) return nullptr;
    m_attributes = {sizeof m_attributes, m_descriptor, FALSE};
    return &m_attributes;
  }

 private:
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
  SECURITY_ATTRIBUTES m_attributes{};
};


}  // namespace com::velmora::ipc
