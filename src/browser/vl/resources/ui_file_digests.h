// The web-UI file digest table: for every file of the web UI installed beside the program, its path below
// the web-UI root and the SHA-512 of its content. Generated at build time from the bundled files, built
// into a hash map before the first request, never changed afterwards. The web-UI resource handler serves only
// files whose content matches their row, and the general API checks the translation files it reads against
// the same rows.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

namespace com::velmora::client::ui {

// One generated row; the generated list ends with a row of two null pointers.
struct UiFileDigestRow {
  const char* path;    // relative to the web-UI root, "/" between components, no leading "/"
  const char* sha512;  // 128 lower-case hexadecimal digits
};
extern const UiFileDigestRow kUiFileDigestRows[];

// Path (byte for byte, case-sensitive) -> expected digest.
using UiFileDigestTable = std::unordered_map<std::string, std::string>;

// The table in effect: the built one, unless a test or benchmark put another in its place. Lookups need no
// lock; any thread.
const UiFileDigestTable& UiFileDigests();

// For tests and benchmarks only: answer `table` (which must outlive its use) instead of the built one; null
// restores the built one. Not to be called while requests are served.
void ReplaceUiFileDigestsForTesting(const UiFileDigestTable* table);

// The web-UI root: the executable's directory, then "html", then "client_ui". Computed on every call.
std::filesystem::path UiRootDirectory();

}  // namespace com::velmora::client::ui
