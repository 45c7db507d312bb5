/*
 * Turns the target of a popup into one decision: a root window, the engine's popup, the desktop
 * opener, a folder or nothing. DecidePopup tries the kinds of link in a fixed order and hands web,
 * local and documentation links to a helper each. Nothing is opened here; the helpers only read
 * the file system and return an action with the text or path to use. A refusal is a default-made
 * decision, and only the extension links add a warning to it.
 */
#include "handlers/link_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <absl/strings/ascii.h>
#include <fmt/format.h>

#include "cef/url.h"

namespace com::velmora::client::ui {
namespace fs = std::filesystem;
namespace {


// What std::regex's and the page's \s mean on bytes: space, tab, line feed, vertical tab, form feed, return.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Launchers of other desktops, and the programs, scripts and packages a Linux desktop runs when opened.
constexpr std::array<std::string_view, 48> kDangerousExtensions = {
    "exe", "scr", "com", "cmd", "bat", "vbs", "msi", "ps", "ps1", "sh", "app", "action",
    "command", "cpl", "csh", "gadget", "isu", "job", "jse", "ksh", "lnk", "msp", "osx", "out",
    "paf", "reg", "rgs", "shb", "shs", "u3p", "vb", "vbe", "vbscript", "ws", "wsf", "wsh",
    "dll", "so", "desktop", "appimage", "run", "bin", "jar", "py", "pl", "rb", "deb", "rpm"};

// `canonical` must already be resolved. The plain comparison comes first; only then is the entry
// resolved, so one recorded through a symbolic link still matches. An entry that no longer exists
// does not.
bool same_path(const fs::path& canonical, const fs::path& entry) {
  if (canonical == entry) return true;
  std::error_code ec;
  const fs::path resolved = fs::canonical(entry, ec);
  return !ec && resolved == canonical;
}

// Limited to regular files, since on a directory the same bits mean permission to search it.
bool has_execute_bit(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

PopupDecision web_or_mail_link(const std::string& target, const LinkPolicyEnvironment& env) {
  cef::URL_Parts parts;
  if (!cef::parse_url(target, parts)) return {};
  if (parts.scheme != "http" && parts.scheme != "https" && parts.scheme != "mailto") return {};
  // An empty forum host turns this branch off; otherwise the host must match exactly.
  if (!env.forum_host.empty() && parts.host == env.forum_host) {
    parts.query = DropForumUserPieces(parts.query);
    // The full text still holds the old query, so it is cleared to have the address put together
    // from the changed parts.
    parts.href.clear();
    const std::string rebuilt = cef::create_url(parts);
    if (rebuilt.empty()) return {};
    return {PopupDecision::Action::Open, rebuilt, {}};
  }
  return {PopupDecision::Action::Open, target, {}};
}

PopupDecision local_file_link(const std::string& target, const LinkPolicyEnvironment& env) {
  const bool folder_link = target.starts_with("vldlf:");
  // Path separators stay encoded: "%20" becomes a space, while "%2F" remains as written and cannot
  // add a level to the path.
  const std::string decoded = cef::uri_decode(
      target, cef::Unescape_Normal | cef::Unescape_Spaces | cef::Unescape_Url_Special_Chars_Except_Path_Separators);
  // For "vldlf:extension/foo" the colon is at 5, so the path starts at 6 and reads
  // "extension/foo".
  const size_t offset = decoded.find(':') + 1;
  const std::string link_path = decoded.substr(std::min(offset, decoded.size()));
  std::error_code ec;

  if (folder_link && link_path.starts_with("extension/")) {
    const std::string name = link_path.substr(10);
    const fs::path folder = env.extensions_directory / name;
    // The extensions directory may itself lie behind a symbolic link; resolving it too keeps that
    // from spoiling the comparison below.
    const fs::path base = fs::canonical(env.extensions_directory, ec);
    bool ok = !ec && fs::is_directory(folder, ec) && !ec;
    if (ok) {
      const fs::path resolved = fs::canonical(folder, ec);
      ok = !ec && resolved == base / name;
    }
    if (ok) ok = env.is_valid_extension && env.is_valid_extension(folder);
    if (ok) return {PopupDecision::Action::Open, folder.string(), {}};
    return {PopupDecision::Action::Nothing, {},
            fmt::format("Extension {} is invalid or cannot be found in {}", name, env.extensions_directory.string())};
  }
  if (folder_link && link_path == "extensionInstallDir") {
    if (fs::exists(env.extensions_directory, ec)) return {PopupDecision::Action::Open, env.extensions_directory.string(), {}};
    return {PopupDecision::Action::Nothing, {},
            fmt::format("Extension directory {} does not exist.", env.extensions_directory.string())};
  }

  if (link_path.empty() || !fs::exists(link_path, ec)) return {};
  // From here on the resolved path is the one checked and handed out, so a link in the path cannot
  // make the two differ.
  const fs::path canonical = fs::canonical(link_path, ec);
  if (ec) return {};
  const bool downloaded = std::any_of(env.downloaded_files.begin(), env.downloaded_files.end(),
                                      [&](const fs::path& entry) { return same_path(canonical, entry); });
  if (!downloaded) return {};
  if (folder_link) return {PopupDecision::Action::Show_Folder, canonical.string(), {}};

  const bool directory = fs::is_directory(canonical, ec);
  // Only the last suffix counts, without its dot: "a.tar.gz" gives "gz", and "README" gives an
  // empty string.
  std::string extension = canonical.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  // A directory opens whatever its name. A file needs an extension that is not listed and no
  // execute bit: "report.pdf" opens, while "setup.run" and "README" only have their folder shown.
  const bool may_open = directory || (!extension.empty() && !IsDangerousFileExtension(extension) &&
                                      !has_execute_bit(canonical));
  if (may_open) return {PopupDecision::Action::Open_Or_Show_Folder, canonical.string(), {}};
  return {PopupDecision::Action::Show_Folder, canonical.string(), {}};
}

PopupDecision documentation(const std::string& target, const LinkPolicyEnvironment& env) {
  // The key is compared with fixed names and never becomes part of a path; "docs:extensions" leads
  // to "Extensions.md".
  const std::string key = target.substr(5);
  if (key == "remote-apps") return {PopupDecision::Action::Open, (env.docs_directory / "Remote Apps.md").string(), {}};
  if (key == "extensions") return {PopupDecision::Action::Open, (env.docs_directory / "Extensions.md").string(), {}};
  return {};
}

}  // namespace

bool IsWebLink(std::string_view target) {
  std::string_view rest;
  if (target.starts_with("https://")) rest = target.substr(8);
  else if (target.starts_with("http://")) rest = target.substr(7);
  else return false;
  if (rest.size() < 2) return false;
  for (char c : rest) {
    if (is_ascii_space(c) || c == '<') return false;
  }
  static constexpr std::string_view kNotLast = ".:,;]\"'";
  return kNotLast.find(rest.back()) == std::string_view::npos;
}

// Expects the extension without its dot. Only the argument is lowered, so entries in the list must
// be lower case to match.
bool IsDangerousFileExtension(std::string_view extension) {
  const std::string lowered = absl::AsciiStrToLower(absl::string_view(extension.data(), extension.size()));
  return std::find(kDangerousExtensions.begin(), kDangerousExtensions.end(), lowered) != kDangerousExtensions.end();
}

// "u=3&t=5&u=9" becomes "t=5". Only the exact start "u=" is dropped, so "uid=1" stays, and empty
// pieces are kept.
std::string DropForumUserPieces(std::string_view query) {
  std::string result;
  bool first = true;
  size_t start = 0;
  while (true) {
    const size_t end = query.find('&', start);
    const std::string_view piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.starts_with("u=")) {
      // Depends on what was kept, not on the position, so a dropped first piece leaves no leading
      // separator.
      if (!first) result += '&';
      result += piece;
      first = false;
    }
    if (end == std::string_view::npos) break;
    // After a trailing '&' this equals the query's size, which substr accepts: the last piece is
    // then empty and the '&' is kept.
    start = end + 1;
  }
  return result;
}

PopupDecision DecidePopup(const std::string& target, const LinkPolicyEnvironment& env) {
  try {
    // Comes first because a web-UI address may also look like a web link, and would then go to the
    // desktop's browser.
    if (env.is_web_ui_target && env.is_web_ui_target(target)) return {PopupDecision::Action::Root_Window, target, {}};
    if (IsWebLink(target) || target.starts_with("mailto:")) return web_or_mail_link(target, env);
    if (target.starts_with("vldl:") || target.starts_with("vldlf:")) return local_file_link(target, env);
    if (target.starts_with("docs:")) return documentation(target, env);
    if (target.starts_with("vlui:")) return {PopupDecision::Action::Engine_Popup, target, {}};
  } catch (const std::exception&) {
    // A vanished file or an unreadable folder counts as a refusal.
  }
  return {};
}

}  // namespace com::velmora::client::ui
