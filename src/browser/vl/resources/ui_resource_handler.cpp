#include "resources/ui_resource_handler.h"

#include <spdlog/spdlog.h>

#include <atomic>

#include "resources/resource_environment.h"
#include "resources/ui_file_digests.h"
#include "shell/utilities.h"

namespace com::velmora::client::ui {
namespace {

const UiFileDigestTable& BuiltTable() {
  static const UiFileDigestTable table = [] {
    UiFileDigestTable rows;
    for (const UiFileDigestRow* row = kUiFileDigestRows; row->path; ++row) rows.emplace(row->path, row->sha512);
    return rows;
  }();
  return table;
}

// Made during static initialisation, before the first request can arrive.
const UiFileDigestTable& g_built_table = BuiltTable();
std::atomic<const UiFileDigestTable*> g_replacement{nullptr};

}  // namespace

const UiFileDigestTable& UiFileDigests() {
  const UiFileDigestTable* replacement = g_replacement.load();
  return replacement ? *replacement : g_built_table;
}

void ReplaceUiFileDigestsForTesting(const UiFileDigestTable* table) { g_replacement.store(table); }

std::filesystem::path UiRootDirectory() {
  auto environment = GetResourceEnvironment();
  if (!environment) return {};
  return environment->GetExecutableDirectory() / "html" / "client_ui";
}

FileLookup UIResourceHandler::ResolveFilePath(const std::string& text) {
  const std::filesystem::path root = UiRootDirectory();
  const std::string name = text.substr(std::min(text.find_first_not_of('/'), text.size()));
  const std::filesystem::path file = root / name;
  std::error_code ec;
  const bool exists = !root.empty() && std::filesystem::status(file, ec).type() != std::filesystem::file_type::not_found &&
                      !ec;
  auto log = ResourceLogger();
  const auto& table = UiFileDigests();
  auto row = table.find(name);
  if (row == table.end()) {
    log->error("Unknown file {}", name);
    return {};
  }
  const std::string digest = exists ? Sha512FileHex(file) : std::string();
  if (exists && digest == row->second) return {true, file.string()};
  log->error("File validation failed for {}, expected {} got {}", name, row->second, digest);
  return {false, file.string()};
}

bool UIResourceHandler::GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) {
  FileLookup lookup = ResolveFilePath(parts.path);
  if (!lookup.found) return false;
  done(lookup.path);
  return true;
}

}  // namespace com::velmora::client::ui
