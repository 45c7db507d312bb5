/*
 * Writes shell shortcuts through COM and registers a toast activator's local server for the
 * current user. The start menu entry is updated in place: its path is worked out from environment
 * folders and the program's folder, the existing file is loaded into a link object, given an
 * application id and an activator class, and saved. Properties change only the object in memory
 * until that save, so a failed step leaves the file as it was. COM must be initialised on the
 * calling thread before a shortcut is written.
 */
#include "windows/desktop/start_menu.h"

#include <objbase.h>
#include <propkeydef.h>
#include <propsys.h>
#include <propvarutil.h>
#include <psapi.h>
#include <shlobj.h>

#include <cstring>
#include <optional>
#include <vector>

#include "windows/desktop/common/start_menu_rules.h"
#include "windows/desktop/program_path.h"

namespace com::velmora::client::ui {
namespace {

// The application-model property set of a shortcut: its application id, dual mode and toast activator.
constexpr GUID kAppUserModelSet = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
const PROPERTYKEY kAppUserModelId = {kAppUserModelSet, 5};
const PROPERTYKEY kAppUserModelDualMode = {kAppUserModelSet, 11};
const PROPERTYKEY kAppUserModelToastActivator = {kAppUserModelSet, 26};

// Owns one COM reference and releases it at scope end. `put` doesn't release what is already held,
// so it is for an empty pointer; a copy would release the same reference twice, which is why these
// are passed by reference.
template <class T>
struct Com_Ptr {
  T* p = nullptr;
  ~Com_Ptr() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// On success the returned length leaves out the terminating null; for a value that does not fit it
// is the size needed, so a length at or above the capacity means the buffer holds no usable text.
// Unset and empty variables both give 0 and count as absent.
std::optional<std::wstring> Environment(const wchar_t* name) {
  wchar_t value[kShortcutPathUnits] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, kShortcutPathUnits);
  if (length == 0 || length >= kShortcutPathUnits) return std::nullopt;
  return std::wstring(value, length);
}

// The result has no trailing backslash: C:\App\run.exe gives C:\App. A path without a backslash
// gives an empty string.
std::wstring ProgramFolder() {
  const std::wstring folder = running_program_path();
  const size_t separator = folder.find_last_of(L'\\');
  return separator == std::wstring::npos ? L"" : folder.substr(0, separator);
}

// Takes over what `value` holds: it is cleared even when setting fails, so callers neither free it
// nor use it again.
bool SetStoreValue(IPropertyStore* store, const PROPERTYKEY& key, PROPVARIANT& value) {
  const HRESULT set = store->SetValue(key, value);
  PropVariantClear(&value);
  return SUCCEEDED(set) && SUCCEEDED(store->Commit());
}

// Without any of the three store options the link's property store is not even requested, and that
// counts as success.
bool ApplyModelProperties(IShellLinkW* link, const Shortcut_Properties& properties) {
  constexpr uint32_t kStoreBits = Shortcut_Properties::App_User_Model_Id | Shortcut_Properties::Dual_Mode |
                                  Shortcut_Properties::Toast_Activator;
  if (!(properties.options & kStoreBits)) return true;
  Com_Ptr<IPropertyStore> store;
  if (FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.put())))) return false;
  if (properties.options & Shortcut_Properties::App_User_Model_Id) {
    PROPVARIANT value;
    PropVariantInit(&value);
    // Counts the terminating null too: a 10-character id takes 22 bytes with Windows' 2-byte
    // characters.
    const size_t bytes = (properties.app_user_model_id.size() + 1) * sizeof(wchar_t);
    // PropVariantClear frees a VT_LPWSTR with the COM task allocator, so the text must come from
    // that allocator and not from new or malloc.
    value.pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!value.pwszVal) return false;
    value.vt = VT_LPWSTR;
    std::memcpy(value.pwszVal, properties.app_user_model_id.c_str(), bytes);
    if (!SetStoreValue(store.p, kAppUserModelId, value)) return false;
  }
  if (properties.options & Shortcut_Properties::Dual_Mode) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the bool is mapped and not assigned directly.
    value.boolVal = properties.dual_mode ? VARIANT_TRUE : VARIANT_FALSE;
    if (!SetStoreValue(store.p, kAppUserModelDualMode, value)) return false;
  }
  if (properties.options & Shortcut_Properties::Toast_Activator) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(InitPropVariantFromCLSID(properties.toast_activator, &value))) return false;
    if (!SetStoreValue(store.p, kAppUserModelToastActivator, value)) return false;
  }
  return true;
}

// A property whose option is not set stays as the link already has it: the loaded value on an
// update, empty on a new link. `old_link` is null unless a shortcut is being replaced.
bool ApplyLinkProperties(IShellLinkW* link, IShellLinkW* old_link, const Shortcut_Properties& properties) {
  const uint32_t o = properties.options;
  if ((o & Shortcut_Properties::Target) && FAILED(link->SetPath(properties.target.c_str()))) return false;
  if ((o & Shortcut_Properties::Working_Directory) &&
      FAILED(link->SetWorkingDirectory(properties.working_directory.c_str())))
    return false;
  if (o & Shortcut_Properties::Arguments) {
    if (FAILED(link->SetArguments(properties.arguments.c_str()))) return false;
  } else if (old_link) {
    // A replaced shortcut keeps the arguments it had unless new ones are given.
    wchar_t arguments[MAX_PATH] = {};
    // Failing to read the old arguments is tolerated and leaves the new link without any; only
    // failing to set them stops the write.
    if (SUCCEEDED(old_link->GetArguments(arguments, MAX_PATH)) && FAILED(link->SetArguments(arguments)))
      return false;
  }
  if ((o & Shortcut_Properties::Description) && FAILED(link->SetDescription(properties.description.c_str())))
    return false;
  if ((o & Shortcut_Properties::Icon) &&
      FAILED(link->SetIconLocation(properties.icon_path.c_str(), properties.icon_index)))
    return false;
  return ApplyModelProperties(link, properties);
}

// Both pointers are interfaces of the same object, so what is set through `link` is what `file`
// saves. Each must be empty on entry.
HRESULT CreateLink(Com_Ptr<IShellLinkW>& link, Com_Ptr<IPersistFile>& file) {
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(link.put()));
  if (FAILED(result)) return result;
  return link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
}

// The handle of `key` below `parent`, or nothing when it does not open.
HKEY OpenKey(HKEY parent, const wchar_t* key, REGSAM access) {
  HKEY handle = nullptr;
  return RegOpenKeyExW(parent, key, 0, access, &handle) == ERROR_SUCCESS ? handle : nullptr;
}

// Opens the key when it already exists, so it also serves a key that may be there. The caller
// closes the handle.
HKEY CreateKey(HKEY parent, const wchar_t* key) {
  HKEY handle = nullptr;
  check_status(RegCreateKeyW(parent, key, &handle));
  return handle;
}

// Closes its handle at scope end, so it holds opened or created keys and not a predefined root.
struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle) RegCloseKey(handle);
  }
};

}  // namespace

bool write_shortcut(const std::wstring& path, const Shortcut_Properties& properties, Shortcut_Operation operation) {
  // Only an update can take its target from the loaded file; the other operations write from an
  // empty link and must be given one.
  if (operation != Shortcut_Operation::Update && !(properties.options & Shortcut_Properties::Target)) return false;
  Com_Ptr<IShellLinkW> link;
  Com_Ptr<IPersistFile> file;
  if (FAILED(CreateLink(link, file))) return false;
  Com_Ptr<IShellLinkW> old_link;
  Com_Ptr<IPersistFile> old_file;
  if (operation == Shortcut_Operation::Update) {
    if (FAILED(file->Load(path.c_str(), STGM_READWRITE))) return false;
  } else if (operation == Shortcut_Operation::Replace) {
    // The old shortcut is read into a link of its own; the new one is written from an empty link.
    std::swap(link.p, old_link.p);
    // The swaps also leave `link` and `file` empty, as the second CreateLink needs.
    std::swap(file.p, old_file.p);
    if (FAILED(old_file->Load(path.c_str(), STGM_READ))) return false;
    if (FAILED(CreateLink(link, file))) return false;
  }
  if (!ApplyLinkProperties(link.p, old_link.p, properties)) return false;
  // The old shortcut's object is let go before the same path is saved. Nulling each pointer keeps
  // its destructor from releasing it again.
  if (old_link) {
    old_file->Release();
    old_file.p = nullptr;
    old_link->Release();
    old_link.p = nullptr;
  }
  return SUCCEEDED(file->Save(path.c_str(), TRUE));
}

// Works on an existing shortcut, since an update has to load the file first. S_OK says that the
// path and the class id were resolved; the outcome of the write is not part of it.
HRESULT create_start_menu_shortcut() {
  const std::optional<std::wstring> path =
      start_menu_shortcut_path(Environment(L"LOCALAPPDATA"), ProgramFolder(), Environment(L"APPDATA"),
                               Environment(L"PROGRAMDATA"));
  if (!path) return E_INVALIDARG;
  Shortcut_Properties properties;
  properties.options = Shortcut_Properties::App_User_Model_Id | Shortcut_Properties::Toast_Activator;
  properties.app_user_model_id = kShortcutAppUserModelId;
  if (FAILED(CLSIDFromString(kToastActivatorClsid, &properties.toast_activator))) return E_INVALIDARG;
  write_shortcut(*path, properties, Shortcut_Operation::Update);
  return S_OK;
}

// Creates the class key and its LocalServer32 key where absent, then sets the latter's unnamed
// value to what toast_server_path makes of the running program's path. `local_server` is declared
// after `clsid`, so the subkey closes before its parent.
void register_toast_activator() {
  wchar_t program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameExW(GetCurrentProcess(), nullptr, program, MAX_PATH);
  const std::wstring server = toast_server_path(std::wstring(program, length));

  Key clsid{OpenKey(HKEY_CURRENT_USER, kToastActivatorKey, KEY_READ)};
  Key local_server;
  if (!clsid.handle) {
    clsid.handle = CreateKey(HKEY_CURRENT_USER, kToastActivatorKey);
    local_server.handle = CreateKey(clsid.handle, L"LocalServer32");
  } else {
    // Opened for writing too: the value is set through this handle.
    local_server.handle = OpenKey(clsid.handle, L"LocalServer32", KEY_READ | KEY_SET_VALUE);
    if (!local_server.handle) local_server.handle = CreateKey(clsid.handle, L"LocalServer32");
  }
  // Written at every start, so that it follows the program's folder. The stored text carries its
  // terminating null, as text values should for readers that do not add one.
  RegSetValueExW(local_server.handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                 static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
}

}  // namespace com::velmora::client::ui
