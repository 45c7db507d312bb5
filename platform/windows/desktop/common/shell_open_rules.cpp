#include "windows/desktop/common/shell_open_rules.h"

namespace com::velmora::client::ui {

bool NeedsOpenChecks(const std::wstring& target, bool is_folder, uint32_t major_version) {
  if (is_folder || major_version < 10) return false;
  for (const wchar_t* scheme : {L"http://", L"https://", L"mailto:"}) {
    if (target.rfind(scheme, 0) == 0) return false;
  }
  return true;
}

std::wstring OpenTargetExtension(const std::wstring& target) {
  const size_t dot = target.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : target.substr(dot);
}

}  // namespace com::velmora::client::ui
