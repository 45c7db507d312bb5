// The Windows body of the Start-menu shortcut's stamp and of the toast activator's registration.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace com::velmora::client::ui {

// What the shortcut writer sets; a property is applied only when its bit is in `options`.
struct Shortcut_Properties {
  enum Option : uint32_t {
    Target = 0x01,
    Working_Directory = 0x02,
    Arguments = 0x04,
    Description = 0x08,
    Icon = 0x10,
    App_User_Model_Id = 0x20,
    Dual_Mode = 0x40,
    Toast_Activator = 0x80,
  };
  uint32_t options = 0;
  std::wstring target;
  std::wstring working_directory;
  std::wstring arguments;
  std::wstring description;
  std::wstring icon_path;
  int icon_index = -1;
  std::wstring app_user_model_id;
  bool dual_mode = false;
  CLSID toast_activator{};
};

enum class Shortcut_Operation { Create_Always = 0, Replace = 1, Update = 2 };

// Writes the shortcut at `path`; true when it was saved. Creating and replacing need the target. Needs COM
// on the calling thread.
bool write_shortcut(const std::wstring& path, const Shortcut_Properties& properties, Shortcut_Operation operation);

// Stamps an existing Start-menu shortcut with the application id and the toast activator; an absent one
// stays absent. E_INVALIDARG when its folder is unknown or its path too long, otherwise S_OK whatever the
// writer did. Needs COM on the calling thread.
HRESULT create_start_menu_shortcut();

// Registers the toast server beside the running program as the current user's local COM server of the
// activator's CLSID, at every start. Raises com_exception when a key cannot be created.
void register_toast_activator();

}  // namespace com::velmora::client::ui
