/*
 * Keeps defaults and set values in two maps: a read looks in the set values first and falls back
 * to the default. A change is checked against the registered default, stored in memory, and then
 * the whole set map is written out and the observers are told. Loading merges the file's members
 * over the values already in memory. Names are therefore registered before they are set, while
 * loading asks for no registration.
 */
#include "shell/pref_registry.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/app_log.h"
#include "shell/directories.h"
#include "shell/utilities.h"

namespace com::velmora::client::ui {

namespace {
void LogError(const std::string& text) {
  if (auto logger = AppLogger()) logger->error("{}", text);
}
}  // namespace

PrefRegistry::PrefRegistry(std::filesystem::path config_directory)
    : m_config_directory(std::move(config_directory)) {
  m_defaults.max_load_factor(1.0f);
  m_values.max_load_factor(1.0f);
}

PrefRegistry::~PrefRegistry() = default;

void PrefRegistry::AddObserver(Observer* observer) { m_observers.push_back(observer); }
void PrefRegistry::ClearObservers() { m_observers.clear(); }
bool PrefRegistry::HasObservers() const { return !m_observers.empty(); }

void PrefRegistry::RegisterPref(const std::string& name, const VariantType& default_value) {
  if (m_defaults.count(name)) {
    if (auto logger = AppLogger()) logger->error("Pref already registered {}", name);
  }
  m_defaults[name] = default_value;
}

void PrefRegistry::RegisterPref(const std::string& name, bool default_value) {
  RegisterPref(name, VariantType(default_value));
}
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and beats the one to std::string.
void PrefRegistry::RegisterPref(const std::string& name, const char* default_value) {
  RegisterPref(name, VariantType(std::string(default_value)));
}
void PrefRegistry::RegisterPref(const std::string& name, const std::string& default_value) {
  RegisterPref(name, VariantType(default_value));
}
void PrefRegistry::RegisterPref(const std::string& name, std::string&& default_value) {
  RegisterPref(name, VariantType(std::move(default_value)));
}

std::optional<VariantType> PrefRegistry::Get(const std::string& name) const {
  // A name that came only from the file is answered here, although Set refuses it for want of a
  // default.
  if (auto it = m_values.find(name); it != m_values.end()) return it->second;
  if (auto it = m_defaults.find(name); it != m_defaults.end()) return it->second;
  if (auto logger = AppLogger()) logger->error("Trying to read unregistered pref {}", name);
  return std::nullopt;
}

void PrefRegistry::Set(const std::string& name, const VariantType& value) {
  auto registered = m_defaults.find(name);
  if (registered == m_defaults.end()) {
    if (auto logger = AppLogger()) logger->error("Attempting to set unregistered pref {}", name);
    return;
  }
  // The kind comes from the default, not from the current value, because Load stores whatever kind
  // the file holds. If the file has a text for a bool preference, Set with true still passes and
  // replaces the text.
  const VariantKind expected = kindOf(registered->second);
  const VariantKind given = kindOf(value);
  if (expected != given) {
    if (auto logger = AppLogger()) logger->error("Type mismatch in pref {} ({} vs {})", name, expected, given);
    return;
  }
  // Compares with the effective value. With a default of false and nothing set, setting false
  // stores nothing; after true was set, setting false stores it, although it equals the default.
  if (auto current = Get(name); current && *current == value) return;
  // Stored before Save, which writes from this map and whose observers may read the new value
  // back.
  m_values[name] = value;
  Save(name);
}

PrefRegistry::PrefMap PrefRegistry::GetAll() const { return m_values; }
PrefRegistry::PrefMap PrefRegistry::GetAllDefaults() const { return m_defaults; }

std::filesystem::path PrefRegistry::FilePath() const {
  const std::filesystem::path directory =
      m_config_directory.empty() ? GetConfigDirectory(*ProcessCommandLine()) : m_config_directory;
  return directory / kFileName;
}

void PrefRegistry::Load() {
  try {
    const std::filesystem::path path = FilePath();
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as missing instead of throwing.
    if (std::filesystem::exists(path, ec)) {
      std::ifstream in(path, std::ios::binary);
      const nlohmann::json document = nlohmann::json::parse(in, nullptr, true, false);
      // A document that is no object fails at its first element (the library's invalid-iterator error).
      for (auto it = document.begin(); it != document.end(); ++it) {
        VariantType value;
        from_json(it.value(), value);
        m_values[it.key()] = std::move(value);
      }
    }
  } catch (const std::exception&) {
    LogError("Failed to parse preferences, reverting to defaults");
  }
  // Iterates over a copy, so an observer may add or clear observers during its call; the change
  // takes effect from the next notification.
  const std::vector<Observer*> observers = m_observers;
  for (Observer* observer : observers) observer->OnPrefsLoaded(true);
}

void PrefRegistry::Save(const std::string& name) {
  try {
    // Starting from an object makes an empty map write {} rather than null.
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : m_values) to_json(document[key], value);
    // Invalid UTF-8 in a text is written replaced rather than losing the whole file.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::filesystem::path path = FilePath();
    std::string error;
    if (!WriteFileReplacing(path, text, &error))
      LogError("Failed to save preferences to " + path.string() + ": " + error);
  } catch (const std::exception& e) {
    LogError(std::string("Failed to save preferences: ") + e.what());
  }
  // The value changed in memory whether or not the file could be written.
  const std::vector<Observer*> observers = m_observers;
  for (Observer* observer : observers) observer->OnPrefChanged(name);
}

}  // namespace com::velmora::client::ui
