// The client's typed application preferences: registered names with their defaults, the values the user
// set (persisted as "preferences.json" in the configuration directory: one flat, compact JSON object with
// sorted keys holding only set values) and observers told about changes. Serves the browser's UI thread;
// it takes no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class PrefRegistry {
 public:
  using PrefMap = boost::unordered_map<std::string, VariantType>;

  class Observer {
   public:
    // `name` was given a new value (the file was written, or its write failed and was logged).
    virtual void OnPrefChanged(const std::string& name) = 0;
    // The file was (re)loaded; always true.
    virtual void OnPrefsLoaded(bool loaded) = 0;
    virtual ~Observer() = default;
  };

  static constexpr char kFileName[] = "preferences.json";

  // `config_directory` holds "preferences.json"; empty means this process's configuration directory,
  // looked up at each load and save.
  explicit PrefRegistry(std::filesystem::path config_directory = {});
  virtual ~PrefRegistry();
  PrefRegistry(const PrefRegistry&) = delete;
  PrefRegistry& operator=(const PrefRegistry&) = delete;

  // Observers are not owned; one added twice is told twice. Cleared before the registry's owner goes.
  virtual void AddObserver(Observer* observer);
  virtual void ClearObservers();
  virtual bool HasObservers() const;

  // Registers a name with its default; a second registration logs "Pref already registered {}" and
  // replaces the default.
  void RegisterPref(const std::string& name, const VariantType& default_value);
  void RegisterPref(const std::string& name, bool default_value);
  void RegisterPref(const std::string& name, const char* default_value);
  void RegisterPref(const std::string& name, const std::string& default_value);
  void RegisterPref(const std::string& name, std::string&& default_value);

  // The set value, else the default; nothing (and an error line) for a name never registered or loaded.
  std::optional<VariantType> Get(const std::string& name) const;
  // Changes a registered preference to a value of its default's kind (any integer width for an integer,
  // any vector for a list). An unregistered name or another kind is logged and ignored; a value equal to
  // the current one (same alternative) changes nothing. Otherwise stores it and Save(name).
  void Set(const std::string& name, const VariantType& value);

  // Copies of the set values and of the defaults.
  PrefMap GetAll() const;
  PrefMap GetAllDefaults() const;

  // Reads the file into the set values (members of any name, unchecked), then tells every observer
  // OnPrefsLoaded(true), also when the file is missing or does not parse ("Failed to parse preferences,
  // reverting to defaults" on the log; members read before the failure stay).
  void Load();
  // Writes every set value (through a new file renamed over the old one: a failed write is logged and
  // leaves the old file), then tells every observer OnPrefChanged(name).
  void Save(const std::string& name);

 private:
  std::filesystem::path FilePath() const;

  std::filesystem::path m_config_directory;
  PrefMap m_defaults;
  PrefMap m_values;
  std::vector<Observer*> m_observers;
};

}  // namespace com::velmora::client::ui
