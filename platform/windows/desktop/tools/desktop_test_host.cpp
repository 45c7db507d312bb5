// Scenarios of the Windows desktop functions run under Wine by the Linux tree's tests. The first argument
// names the scenario; texts cross as UTF-8 in lower-case hexadecimal, so that blanks, quotes and tabs survive
// the tab-separated lines written to standard output.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <propsys.h>
#include <propvarutil.h>
#include <wincrypt.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "windows/desktop/app_folders.h"
#include "windows/desktop/capture/process_capture_windows.h"
#include "windows/desktop/autostart.h"
#include "windows/desktop/connect_pipe.h"
#include "windows/desktop/common/command_line_quoting.h"
#include "windows/desktop/last_error_text.h"
#include "windows/desktop/machine_identifier.h"
#include "windows/desktop/root_store.h"
#include "windows/desktop/shell_open.h"
#include "windows/desktop/start_menu.h"
#include "windows/desktop/common/start_menu_rules.h"
#include "windows/desktop/system_information.h"
#include "windows/desktop/url_protocol.h"
#include "windows/desktop/window_list.h"
#include "host_output.h"
#include "plain_window.h"
#include "windows/test_host_start.h"

using namespace com::velmora;
using namespace com::velmora::client::ui;

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::vector<std::wstring> Split(const std::wstring& command) {
  std::vector<std::wstring> parts;
  int count = 0;
  wchar_t** split = CommandLineToArgvW(command.c_str(), &count);
  for (int i = 0; split && i < count; ++i) parts.emplace_back(split[i]);
  if (split) LocalFree(split);
  return parts;
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return "?";
  const std::string out = Utf8(text);
  LocalFree(text);
  return out;
}

// The access list of the pipe `name` as a client that opened it for reading its security sees it: a line
// "<tag>-protected" and one "<tag>" line per entry, "<type>:<rights in hex>:<account>".
void ReportPipeSecurity(const wchar_t* name, const std::string& tag) {
  HANDLE pipe = CreateFileW(name, READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    Line(tag + "-open-error", Hex(std::to_string(GetLastError())));
    return;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &descriptor);
  CloseHandle(pipe);
  if (read != ERROR_SUCCESS) {
    Line(tag + "-read-error", Hex(std::to_string(read)));
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  Line(tag + "-protected", Hex((control & SE_DACL_PROTECTED) ? "1" : "0"));
  if (!dacl) Line(tag, Hex("no access list"));  // everybody may open it
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    // The allowed and denied entries share their layout: header, rights, then the account.
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    char rights[16];
    std::snprintf(rights, sizeof rights, "%lx", static_cast<unsigned long>(allowed->Mask));
    const bool plain = header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE;
    Line(tag, Hex(std::to_string(header->AceType) + ":" + rights + ":" +
                  (plain ? SidText(const_cast<DWORD*>(&allowed->SidStart)) : "?")));
  }
  LocalFree(descriptor);
}

std::wstring StoredRunValue() {
  DWORD size = 0;
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"Velmora", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"Velmora", RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return {};
  value.resize(size / sizeof(wchar_t) - 1);
  return value;
}

std::vector<uint8_t> FromHex(const std::wstring& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Adds (or, with `add` false, deletes) each hex-given DER certificate in the current user's root store, the
// way an administrator's import would; "result" 1 when every one was handled.
bool ChangeUserRoots(const std::vector<std::wstring>& certificates, bool add) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return false;
  bool all = true;
  for (const auto& hex : certificates) {
    const std::vector<uint8_t> der = FromHex(hex);
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_USE_EXISTING, &added)) {
      all = false;
      continue;
    }
    // Deleting frees the context it is given.
    if (!add) all = CertDeleteCertificateFromStore(added) && all;
    else CertFreeCertificateContext(added);
  }
  CertCloseStore(store, 0);
  return all;
}

// Opens the windows the window-list test looks for, prints "window <name>:<id>" for each, then "ready", and
// keeps them until it is stopped (60 s at most).
int WindowOwner() {
  if (!RegisterPlainWindowClass(L"VelmoraTestWindow")) {
    Line("error", Hex("the window class was not registered"));
    return 1;
  }
  const auto open = [](const wchar_t* class_name, const wchar_t* title, DWORD ex_style, HWND owner, int show) {
    const HWND window = CreateWindowExW(ex_style, class_name, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 150, owner,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window && show != SW_HIDE) ShowWindow(window, show);
    return window;
  };
  const HWND game = open(L"VelmoraTestWindow", L"Game", 0, nullptr, SW_SHOWNOACTIVATE);
  const struct {
    const char* name;
    HWND window;
  } windows[] = {
      {"game", game},
      {"proxy", open(L"VelmoraTestWindow", L"D3DProxy present", 0, nullptr, SW_SHOWNOACTIVATE)},
      {"minimised", open(L"VelmoraTestWindow", L"Minimised one", 0, nullptr, SW_SHOWMINNOACTIVE)},
      {"tool", open(L"VelmoraTestWindow", L"Tool", WS_EX_TOOLWINDOW, nullptr, SW_SHOWNOACTIVATE)},
      {"owned", open(L"VelmoraTestWindow", L"Owned", 0, game, SW_SHOWNOACTIVATE)},
      {"owned-app", open(L"VelmoraTestWindow", L"Owned app", WS_EX_APPWINDOW, game, SW_SHOWNOACTIVATE)},
      {"untitled", open(L"VelmoraTestWindow", L"", 0, nullptr, SW_SHOWNOACTIVATE)},
      {"button", open(L"Button", L"ButtonWin", 0, nullptr, SW_SHOWNOACTIVATE)},
      {"hidden", open(L"VelmoraTestWindow", L"Hidden", 0, nullptr, SW_HIDE)},
  };
  for (const auto& w : windows) {
    if (!w.window) {
      Line("error", Hex(std::string("no window ") + w.name));
      return 1;
    }
    Line("window", Hex(std::string(w.name) + ":" + std::to_string(reinterpret_cast<uint64_t>(w.window))));
  }
  Line("pid", Hex(std::to_string(GetCurrentProcessId())));
  Line("ready", Hex("1"));
  const ULONGLONG end = GetTickCount64() + 60000;
  MSG message;
  while (GetTickCount64() < end) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
  return 0;
}

// What a shortcut file holds: its target, arguments and icon, and the application id and toast activator
// of its property store (each "-" when the store does not give it).
void ReadShortcut(const std::wstring& path) {
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
      FAILED(file->Load(path.c_str(), STGM_READ))) {
    Line("loaded", Hex("0"));
    if (file) file->Release();
    if (link) link->Release();
    return;
  }
  Line("loaded", Hex("1"));
  wchar_t text[MAX_PATH] = {};
  link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
  Line("target", Hex(Utf8(text)));
  text[0] = 0;
  link->GetArguments(text, MAX_PATH);
  Line("arguments", Hex(Utf8(text)));
  int icon = 0;
  text[0] = 0;
  link->GetIconLocation(text, MAX_PATH, &icon);
  Line("icon", Hex(Utf8(text) + "," + std::to_string(icon)));
  IPropertyStore* store = nullptr;
  std::string id = "-", activator = "-";
  if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
    const GUID set = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(PROPERTYKEY{set, 5}, &value)) && value.vt == VT_LPWSTR) id = Utf8(value.pwszVal);
    PropVariantClear(&value);
    if (SUCCEEDED(store->GetValue(PROPERTYKEY{set, 26}, &value)) && value.vt == VT_CLSID && value.puuid) {
      wchar_t clsid[64] = {};
      StringFromGUID2(*value.puuid, clsid, 64);
      activator = Utf8(clsid);
    }
    PropVariantClear(&value);
    store->Release();
  }
  Line("app-id", Hex(id));
  Line("activator", Hex(activator));
  file->Release();
  link->Release();
}

int Run(const std::vector<std::wstring>& args) {
  const std::wstring scenario = args.size() > 1 ? args[1] : L"";
  const std::vector<std::wstring> rest(args.begin() + (args.size() > 1 ? 2 : 1), args.end());
  if (scenario == L"quote") {
    // The arguments behind a program path with blanks, written as the autostart command writes them and split
    // again by the system.
    const std::wstring command = BuildAutostartCommand(L"C:\\Program Files\\Velmora\\velmora.exe", rest);
    Line("command", Hex(Utf8(command)));
    for (const auto& a : Split(command)) Line("split", Hex(Utf8(a)));
  } else if (scenario == L"autostart") {
    // autostart <set|unset|get> <command line>; the one Run value is shared, so only one test may use it.
    const std::wstring action = rest.size() > 0 ? rest[0] : L"";
    const std::wstring command_line = rest.size() > 1 ? rest[1] : L"";
    if (action == L"set" || action == L"unset") {
      Line("result", Hex(set_autostart(command_line, action == L"set") ? "1" : "0"));
    } else {
      Line("result", Hex(get_autostart(command_line) ? "1" : "0"));
    }
  } else if (scenario == L"autostart-command") {
    Line("command", Hex(Utf8(build_autostart_command(rest.empty() ? L"" : rest[0]))));
  } else if (scenario == L"run-value") {
    // The stored Run value split as the next start would split it.
    const std::wstring value = StoredRunValue();
    Line("value", Hex(Utf8(value)));
    for (const auto& a : Split(value)) Line("split", Hex(Utf8(a)));
  } else if (scenario == L"machine-id") {
    const auto [product, address] = get_machine_identifier();
    Line("product", Hex(product));
    Line("address", Hex(address));
  } else if (scenario == L"last-error") {
    SetLastError(static_cast<DWORD>(std::wcstoul(rest.empty() ? L"0" : rest[0].c_str(), nullptr, 0)));
    Line("text", Hex(GetLastErrorText()));
  } else if (scenario == L"folders") {
    // folders [profile]: the folders of that profile, and every warning of their creation.
    const std::wstring profile = rest.empty() ? L"" : rest[0];
    const Folder_Warning warn = [](const std::string& text) { Line("warning", Hex(text)); };
    Line("product", Hex(Utf8(get_product_app_data_dir(profile, warn).wstring())));
    Line("legacy", Hex(Utf8(get_client_app_data_dir(profile).wstring())));
    Line("logs", Hex(Utf8(GetLogsDirectory(profile, warn).wstring())));
    Line("cache", Hex(Utf8(GetCacheDirectory(profile, warn).wstring())));
    Line("downloads", Hex(Utf8(GetDownloadsDirectory().wstring())));
    Line("executable", Hex(Utf8(GetExecutableDirectory())));
  } else if (scenario == L"url-protocols") {
    // Registers the host as the program that opens the links, unless it is registered.
    is_url_protocol_registered();
  } else if (scenario == L"connect-server") {
    // connect-server <count>: serves the connect pipe until <count> texts arrived (60 s at most), then stops.
    const int wanted = rest.empty() ? 0 : std::stoi(rest[0]);
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    {
      using connect_ipc::IPC_Server_Windows;
      IPC_Server_Windows server(
          [&](const std::string& text) {
            Line("message", Hex(text));
            std::lock_guard<std::mutex> guard(lock);
            ++count;
            changed.notify_all();
          },
          [](const std::string& text) { Line("log", Hex(text)); });
      for (int i = 0; i < 3000 && server.state() == IPC_Server_Windows::State::Starting; ++i) Sleep(10);
      Line("listening", Hex(server.state() == IPC_Server_Windows::State::Listening ? "1" : "0"));
      std::unique_lock<std::mutex> guard(lock);
      changed.wait_for(guard, std::chrono::seconds(60), [&] { return count >= wanted; });
    }
    Line("stopped", Hex("1"));
  } else if (scenario == L"connect-security") {
    // The running server's pipe, read by a client, beside a pipe made with the system's default security;
    // "user" is the account this runs as.
    HANDLE token = nullptr;
    std::vector<uint8_t> user(256);
    DWORD size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size))
      Line("user", Hex(SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)));
    if (token) CloseHandle(token);
    using connect_ipc::IPC_Server_Windows;
    IPC_Server_Windows server([](const std::string& text) { Line("message", Hex(text)); },
                              [](const std::string& text) { Line("log", Hex(text)); });
    for (int i = 0; i < 3000 && server.state() == IPC_Server_Windows::State::Starting; ++i) Sleep(10);
    Line("listening", Hex(server.state() == IPC_Server_Windows::State::Listening ? "1" : "0"));
    ReportPipeSecurity(connect_ipc::kConnectPipeName, "connect");
    const wchar_t* plain_name = L"\\\\.\\pipe\\vl5client-connect-default-security";
    HANDLE plain = CreateNamedPipeW(plain_name, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, 0, 1024, 0,
                                    nullptr);
    ReportPipeSecurity(plain_name, "default");
    if (plain != INVALID_HANDLE_VALUE) CloseHandle(plain);
  } else if (scenario == L"connect-taken") {
    // connect-taken <instances>: the connect pipe's name taken first by a pipe of up to that many instances;
    // then a server, and a text sent while it lives: "first" with what the first pipe got.
    const DWORD instances = static_cast<DWORD>(std::stoul(rest.empty() ? L"1" : rest[0]));
    HANDLE first = CreateNamedPipeW(connect_ipc::kConnectPipeName, PIPE_ACCESS_INBOUND,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, instances, 0, 1024, 0,
                                    nullptr);
    Line("taken", Hex(first != INVALID_HANDLE_VALUE ? "1" : "0"));
    {
      using connect_ipc::IPC_Server_Windows;
      IPC_Server_Windows server([](const std::string& text) { Line("message", Hex(text)); },
                                [](const std::string& text) { Line("log", Hex(text)); });
      for (int i = 0; i < 3000 && server.state() == IPC_Server_Windows::State::Starting; ++i) Sleep(10);
      Line("listening", Hex(server.state() == IPC_Server_Windows::State::Listening ? "1" : "0"));
      Line("sent", Hex(connect_ipc::IPC_Client_Windows().send(L"velmora://first") ? "1" : "0"));
      // Not a blocking read: the text may have gone to the server instead.
      std::vector<wchar_t> got(64);
      DWORD bytes = 0;
      if (PeekNamedPipe(first, got.data(), static_cast<DWORD>(got.size() * sizeof(wchar_t)), &bytes, nullptr,
                        nullptr) &&
          bytes >= sizeof(wchar_t))
        Line("first", Hex(Utf8(std::wstring(got.data(), bytes / sizeof(wchar_t) - 1))));
    }
    if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
  } else if (scenario == L"connect-send") {
    // connect-send <text>, or "surrogate" for a text with an unpaired surrogate, or "units:<n>" for n units.
    std::wstring text = rest.empty() ? L"" : rest[0];
    if (text == L"surrogate") text = std::wstring(L"velmora://a") + wchar_t(0xD800);
    if (text.rfind(L"units:", 0) == 0) text = std::wstring(std::stoul(text.substr(6)), L'x');
    const bool sent = connect_ipc::IPC_Client_Windows().send(text);
    if (!sent) Line("error", Hex(std::to_string(GetLastError())));
    Line("result", Hex(sent ? "1" : "0"));
  } else if (scenario == L"connect-write") {
    // connect-write <units> <nul>: a writer that bypasses the client's checks: <units> units of 'x', with a
    // terminating NUL when <nul> is 1, as one message.
    const size_t units = rest.empty() ? 0 : std::stoul(rest[0]);
    std::wstring text(units, L'x');
    const bool nul = rest.size() > 1 && rest[1] == L"1";
    HANDLE pipe = CreateFileW(connect_ipc::kConnectPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = PIPE_READMODE_MESSAGE, written = 0;
    const DWORD bytes = static_cast<DWORD>((units + (nul ? 1 : 0)) * sizeof(wchar_t));
    const bool sent = pipe != INVALID_HANDLE_VALUE && SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) &&
                      WriteFile(pipe, text.c_str(), bytes, &written, nullptr) && written == bytes;
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    Line("result", Hex(sent ? "1" : "0"));
  } else if (scenario == L"connect-check") {
    // connect-check <SID or "self">: whether the process serving the connect pipe runs as that account, as the
    // client checks it.
    HANDLE pipe = CreateFileW(connect_ipc::kConnectPipeName, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    std::vector<uint8_t> self = connect_ipc::current_user();
    PSID other = nullptr;
    const std::wstring who = rest.empty() ? L"self" : rest[0];
    if (who != L"self") ConvertStringSidToSidW(who.c_str(), &other);
    Line("user-known", Hex(self.empty() ? "0" : "1"));
    Line("result", Hex(pipe != INVALID_HANDLE_VALUE &&
                               connect_ipc::pipe_server_runs_as(pipe, who == L"self" ? self.data() : other)
                           ? "1"
                           : "0"));
    if (other) LocalFree(other);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  } else if (scenario == L"connect-no-security") {
    // The connect pipe made without a user-only descriptor: "created" and whether anybody then serves the name.
    HANDLE pipe = connect_ipc::create_connect_pipe(nullptr);
    Line("created", Hex(pipe != INVALID_HANDLE_VALUE ? "1" : "0"));
    HANDLE open = CreateFileW(connect_ipc::kConnectPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Line("served", Hex(open != INVALID_HANDLE_VALUE ? "1" : "0"));
    if (open != INVALID_HANDLE_VALUE) CloseHandle(open);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  } else if (scenario == L"shell-open") {
    // shell-open <target>: whether the shell was asked to open it.
    Line("result", Hex(open_url_in_browser(rest.empty() ? L"" : rest[0]) ? "1" : "0"));
  } else if (scenario == L"shell-show") {
    Line("result", Hex(show_file_in_folder(rest.empty() ? L"" : rest[0]) ? "1" : "0"));
  } else if (scenario == L"window-owner") {
    return WindowOwner();
  } else if (scenario == L"window-list") {
    // window-list <flags> <extended-style filter>: one "entry" line a window,
    // "<id> <process> <proxy id or -> <minimized> <audio> <active> <title in hex>".
    std::vector<CaptureWindowSource> windows;
    const uint32_t flags = rest.size() > 0 ? static_cast<uint32_t>(std::stoul(rest[0])) : 0;
    const LONG filter = rest.size() > 1 ? static_cast<LONG>(std::stol(rest[1])) : 0;
    const bool listed = list_capture_windows(flags, windows, filter);
    for (const auto& w : windows) {
      Line("entry", Hex(std::to_string(w.id) + " " + std::to_string(w.process_id) + " " +
                        (w.proxy_id ? std::to_string(*w.proxy_id) : "-") + " " + (w.minimized ? "1" : "0") + " " +
                        (w.supports_audio ? "1" : "0") + " " + (w.active ? "1" : "0") + " " + Hex(w.title)));
    }
    Line("result", Hex(listed ? "1" : "0"));
    Line("cursor", Hex(is_cursor_showing() ? "1" : "0"));
  } else if (scenario == L"root-store") {
    // One "certificate" line each, "<not before> <not after> <DER in hex>", then the reading's time.
    const Root_Store_Contents contents = read_system_root_store();
    Line("opened", Hex(contents.opened ? "1" : "0"));
    for (const auto& c : contents.certificates)
      Line("certificate", Hex(std::to_string(c.not_before) + " " + std::to_string(c.not_after) + " " +
                              Hex(c.der.data(), c.der.size())));
    Line("now", Hex(std::to_string(contents.now)));
    Line("closed", Hex(contents.closed ? "1" : "0"));
  } else if (scenario == L"root-add" || scenario == L"root-remove") {
    Line("result", Hex(ChangeUserRoots(rest, scenario == L"root-add") ? "1" : "0"));
  } else if (scenario == L"toast-activator") {
    register_toast_activator();
    Line("result", Hex("1"));
  } else if (scenario == L"shortcut-stamp") {
    CoInitialize(nullptr);
    Line("result", Hex(std::to_string(static_cast<uint32_t>(create_start_menu_shortcut()))));
    CoUninitialize();
  } else if (scenario == L"shortcut-make" || scenario == L"shortcut-replace") {
    // shortcut-make|shortcut-replace <path> <target> [<arguments> [<icon path>]]: a shortcut with these.
    CoInitialize(nullptr);
    Shortcut_Properties properties;
    properties.options = Shortcut_Properties::Target;
    properties.target = rest.size() > 1 ? rest[1] : L"";
    if (rest.size() > 2) {
      properties.options |= Shortcut_Properties::Arguments;
      properties.arguments = rest[2];
    }
    if (rest.size() > 3) {
      properties.options |= Shortcut_Properties::Icon;
      properties.icon_path = rest[3];
      properties.icon_index = 2;
    }
    const auto operation =
        scenario == L"shortcut-make" ? Shortcut_Operation::Create_Always : Shortcut_Operation::Replace;
    Line("result", Hex(write_shortcut(rest.empty() ? L"" : rest[0], properties, operation) ? "1" : "0"));
    CoUninitialize();
  } else if (scenario == L"shortcut-read") {
    CoInitialize(nullptr);
    ReadShortcut(rest.empty() ? L"" : rest[0]);
    CoUninitialize();
  } else if (scenario == L"process-capture") {
    // process-capture <process id> <1: its tree, 0: all but it>: how the start and then the stop end
    // ("0" or the failure's HRESULT in hexadecimal).
    const auto outcome = [](const std::function<void()>& step) {
      try {
        step();
        return std::string("0");
      } catch (const video::Capture_Error& e) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(e.result()));
        return std::string(text);
      }
    };
    auto capturer = video::create_process_audio_capturer(rest.empty() ? 0 : std::stoul(rest[0]));
    capturer->SetDataCallback([](int32_t, std::span<const int16_t>) {});
    Line("start", Hex(outcome([&] { capturer->Start(capturer->ProcessId(), rest.size() > 1 && rest[1] == L"1"); })));
    Line("stop", Hex(outcome([&] { capturer->Stop(); })));
    Line("second-stop", Hex(outcome([&] { capturer->Stop(); })));
  } else if (scenario == L"sysinfo") {
    Line("text", Hex(SystemInformation()));
  } else {
    std::fputs("unknown scenario\n", stderr);
    return 2;
  }
  return 0;
}

}  // namespace

int main() {
  velmora_test::say_host_started();
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 0; argv && i < count; ++i) args.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  try {
    return Run(args);
  } catch (const std::exception& e) {
    Line("exception", Hex(e.what()));
    return 3;
  }
}
