#include "windows/desktop/common/url_protocol_rules.h"

#include <initializer_list>
#include <utility>

namespace com::velmora::client::ui {
namespace {

using Values = std::initializer_list<std::pair<const wchar_t*, std::wstring>>;

const wchar_t kGeneration3Command[] = L"Software\\Classes\\vl3server\\shell\\open\\command";

// Creates `key` and writes `values` into it; false when the key could not be created.
bool WriteRow(I_Url_Registry& registry, const std::wstring& key, Values values) {
  if (registry.create_key(key) == I_Url_Registry::Created::Failed) return false;
  for (const auto& [name, data] : values) registry.set_string(name, data);
  registry.close_key();
  return true;
}

void WriteGeneration3Block(I_Url_Registry& registry, const std::wstring& command) {
  const std::wstring capabilities = L"Software\\Velmora\\VL3Client\\Capabilities";
  const std::wstring prog_id = L"Software\\Classes\\Velmora.Client.3.Url.generic";
  // Its own capabilities key decides: a block written before, or by the generation-3 client itself, stays.
  const auto created = registry.create_key(capabilities);
  if (created == I_Url_Registry::Created::Failed) return;
  if (created == I_Url_Registry::Created::Existed) {
    registry.close_key();
    return;
  }
  registry.set_string(L"ApplicationName", L"Velmora 3 Client");
  registry.set_string(L"ApplicationDescription", L"Velmora 3 Voice communication software with ultimate voice clarity");
  registry.close_key();
  WriteRow(registry, capabilities + L"\\UrlAssociations",
           {{L"vl3server", L"Velmora.Client.3.Url.generic"}, {L"vl3file", L"Velmora.Client.3.Url.generic"}});
  WriteRow(registry, prog_id, {{L"", L"URL:Velmora Server"}, {L"URL Protocol", L""}});
  WriteRow(registry, prog_id + L"\\shell\\open\\command", {{L"", command}});
  WriteRow(registry, L"Software\\RegisteredApplications", {{L"VL3Client", capabilities}});
}

}  // namespace

std::wstring UrlOpenCommand(std::wstring_view program) {
  return L"\"" + std::wstring(program) + L"\" --connect=\"%1\"";
}

bool RegisterUrlProtocols(I_Url_Registry& registry, std::wstring_view program) {
  const std::wstring generation3 = registry.machine_string(kGeneration3Command, L"");
  if (!generation3.empty()) WriteGeneration3Block(registry, generation3);
  if (program.empty()) return false;
  const std::wstring command = UrlOpenCommand(program);
  const std::wstring capabilities = kClientCapabilitiesKey;
  const std::wstring prog_id = L"Software\\Classes\\Velmora.Client.5.Url.generic";
  const bool whole =
      WriteRow(registry, capabilities,
               {{L"ApplicationName", L"Velmora Client"},
                {L"ApplicationDescription", L"New Velmora Voice communication software with ultimate voice clarity"}}) &&
      WriteRow(registry, capabilities + L"\\UrlAssociations",
               {{L"velmora", L"Velmora.Client.5.Url.generic"}, {L"vl3server", L"Velmora.Client.5.Url.generic"}}) &&
      WriteRow(registry, prog_id, {{L"", L"URL:Velmora Server"}, {L"URL Protocol", L""}}) &&
      WriteRow(registry, prog_id + L"\\shell\\open\\command", {{L"", command}}) &&
      WriteRow(registry, L"Software\\RegisteredApplications", {{L"VL5Client", capabilities}});
  if (!whole) return false;
  WriteRow(registry, L"Software\\Classes\\velmora", {{L"", L"URL:Velmora Link"}, {L"URL Protocol", L""}});
  WriteRow(registry, L"Software\\Classes\\velmora\\shell\\open\\command", {{L"", command}});
  // With the generation-3 client installed its class stays its own; this client only offers itself above.
  if (generation3.empty()) {
    WriteRow(registry, L"Software\\Classes\\vl3server", {{L"", L"URL:Velmora Link"}, {L"URL Protocol", L""}});
    WriteRow(registry, kGeneration3Command, {{L"", command}});
  }
  return true;
}

void EnsureUrlProtocolsRegistered(I_Url_Registry& registry, std::wstring_view program) {
  if (!registry.key_exists(kClientCapabilitiesKey)) RegisterUrlProtocols(registry, program);
}

}  // namespace com::velmora::client::ui
