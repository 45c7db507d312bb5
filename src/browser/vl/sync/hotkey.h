// One hotkey of a hotkey profile, as the stored schema "HotkeyProfile_data" holds it. The input manager reads
// os, event_mode, keys and action_auto, and hands the rest back to its listeners unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace com::velmora::sync {

struct HotKey {
  int32_t os = 0;   // where it was recorded: 0 Windows, 1 OSX, 2 Linux
  int32_t event_type = 0;
  std::string event_uuid;
  std::string event_mode;          // "Up" fires on release, anything else on press
  std::vector<std::string> keys;   // key descriptions: device, colon, key
  uint32_t action_type = 0;
  std::string action_uuid;
  bool action_discard = false;
  bool action_active_tab = false;
  std::string action_mode;
  std::string action_flag;
  std::string action_description;
  std::string action_plugin;
  std::string action_away_message;
  std::string action_soundpack;
  std::string action_plugincommand;
  std::string action_plugindescription;
  std::string action_deviceuid;
  std::string action_devicename;
  std::string action_target;
  bool action_auto = false;   // exempt from the exact-match rules
  std::string action_profiles;

  // All fields but action_auto and action_profiles.
  bool operator==(const HotKey& o) const {
    return os == o.os && event_type == o.event_type && event_uuid == o.event_uuid && event_mode == o.event_mode &&
           keys == o.keys && action_type == o.action_type && action_uuid == o.action_uuid &&
           action_discard == o.action_discard && action_active_tab == o.action_active_tab &&
           action_mode == o.action_mode && action_flag == o.action_flag &&
           action_description == o.action_description && action_plugin == o.action_plugin &&
           action_away_message == o.action_away_message && action_soundpack == o.action_soundpack &&
           action_plugincommand == o.action_plugincommand && action_plugindescription == o.action_plugindescription &&
           action_deviceuid == o.action_deviceuid && action_devicename == o.action_devicename &&
           action_target == o.action_target;
  }
};

}  // namespace com::velmora::sync
