/*
 * Collects two facts about the machine, the product id from the registry and the network adapters,
 * and joins them in one record. The adapters are only copied here; ChooseHardwareAddress picks the
 * address among them. The two reads are independent, so one that fails leaves the other intact.
 */
#include "windows/desktop/machine_identifier.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <memory>
#include <vector>

namespace com::velmora::client::ui {
namespace {

std::vector<Network_Adapter> ListAdapters() {
  std::vector<Network_Adapter> adapters;
  ULONG size = 0;
  // Without a buffer this call only reports the size needed, and ERROR_BUFFER_OVERFLOW is its
  // normal answer; another result, such as no adapters, gives an empty list.
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return adapters;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) return adapters;
  for (const IP_ADAPTER_INFO* a = list; a != nullptr; a = a->Next) {
    Network_Adapter adapter;
    adapter.type = a->Type;
    // The reported length is capped at the size of the Address array, so the copy below stays
    // inside it.
    const UINT length = a->AddressLength < MAX_ADAPTER_ADDRESS_LENGTH ? a->AddressLength : MAX_ADAPTER_ADDRESS_LENGTH;
    adapter.address.assign(a->Address, a->Address + length);
    adapter.description = a->Description;
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::string ProductIdentifier() {
  HKEY key = nullptr;
  // The 64-bit view is named so that a 32-bit build is not redirected to another branch of the
  // registry.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::string text;
  DWORD size = 0;
  if (RegQueryValueExA(key, "ProductId", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    std::vector<char> value(size);
    if (RegQueryValueExA(key, "ProductId", nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) ==
        ERROR_SUCCESS) {
      // Up to the terminating null, within what was read (a stored value need not carry one).
      size_t length = 0;
      while (length < size && length < value.size() && value[length] != '\0') ++length;
      text.assign(value.data(), length);
    }
  }
  RegCloseKey(key);
  return text;
}

}  // namespace

Machine_Identifier get_machine_identifier() { return {ProductIdentifier(), ChooseHardwareAddress(ListAdapters())}; }

}  // namespace com::velmora::client::ui
