// The argument checks of the page's API: one table of calls (method, arguments as page source, the text
// the page gets) run against the process's registry with values of the fake engine's script model and of
// JavaScriptCore, with the same results; the registry against the transcribed method fixture; the masks.
// Expected-type texts of class types are written as the declared type; the check's own text (the build's
// run-time type name) is put into that form by c++filt -t, scalar letters stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "cef/webkit/extension/jsc_values.h"
#include "page_source.h"
#include "renderer/vl_api_binding_renderer.h"
#include "test_tools.h"

namespace {

namespace cef = com::velmora::cef;
using namespace com::velmora::client::ui;

// One call of the page's API and the exact text its check must give. Both table tests run each
// row, so a row states what the two script engines agree on; a result that holds for one engine
// alone can't be written here.
struct Check_Case {
  const char* method;
  // The elements become the call's arguments, so [] is a call without arguments and [undefined] a
  // call with one. The text has to be valid for JavaScriptCore and also keep to the forms
  // Fake_Reader knows: an expression such as [1 + 1] makes the reader throw at the plus sign.
  const char* arguments;   // an array literal; f is a function
  // Compared as a whole, so a changed word, argument index or type name fails the row. A type of
  // one letter is the run-time name as it comes; longer ones stand here in the form declared_forms
  // gives.
  const char* text;        // "" when the call passes
};

// The two count texts carry no argument index and no expected type, so run_cases passes them on
// unchanged.
constexpr char NE[] = "Not enough arguments";
constexpr char TM[] = "Too many arguments";

// Rules the rows pin down: with two wrong arguments the text names the later one, as setPreference
// [1, f] gives argument 1 while [1, 'a'] gives argument 0. A number parameter takes any number, so
// setLogLevel passes 2.5, -1 and 4294967296, but not '5'. A list parameter asks for an array and
// doesn't look at its elements: kickFromServer passes ['a'] for list<uint16>. A whole number is
// called int up to the unsigned 32-bit range, so 2147483648 is int and 4294967296 is double, as is
// -0. An explicit undefined counts as an argument.
const Check_Case kCases[] = {
    // No parameters; counts before kinds; explicit undefined; kind names in the order of the tests.
    {"stopInputRecording", "[]", ""},
    {"stopInputRecording", "[1]", TM},
    {"stopInputRecording", "[f]", TM},
    {"setUpdateChannel", "[]", NE},
    {"setUpdateChannel", "['a', 'b']", TM},
    {"setUpdateChannel", "['a', f]", TM},
    {"setUpdateChannel", "[5]", "Argument 0 has wrong type int, expected string"},
    {"setUpdateChannel", "[null]", "Argument 0 has wrong type null, expected string"},
    {"setUpdateChannel", "[undefined]", "Argument 0 has wrong type undefined, expected string"},
    {"setUpdateChannel", "[f]", "Argument 0 has wrong type Function, expected string"},
    {"setUpdateChannel", "[[]]", "Argument 0 has wrong type array, expected string"},
    {"setUpdateChannel", "[{}]", "Argument 0 has wrong type object, expected string"},
    {"setUpdateChannel", "[3.5]", "Argument 0 has wrong type double, expected string"},
    {"setUpdateChannel", "[-0]", "Argument 0 has wrong type double, expected string"},
    {"setUpdateChannel", "[NaN]", "Argument 0 has wrong type double, expected string"},
    {"setUpdateChannel", "[Infinity]", "Argument 0 has wrong type double, expected string"},
    {"setUpdateChannel", "[2147483648]", "Argument 0 has wrong type int, expected string"},
    {"setUpdateChannel", "[4294967296]", "Argument 0 has wrong type double, expected string"},
    {"setUpdateChannel", "[true]", "Argument 0 has wrong type bool, expected string"},
    {"setUpdateChannel", "[new Date(0)]", "Argument 0 has wrong type object, expected string"},
    {"setUpdateChannel", "[new String('x')]", "Argument 0 has wrong type object, expected string"},
    {"setUpdateChannel", "['stable']", ""},
    {"requestSendChannelTextMsg", "[f, f]", NE},
    {"requestSendChannelTextMsg", "['5', 5, 'x', f]", "Argument 1 has wrong type int, expected string"},
    {"requestSendChannelTextMsg", "['5', 'general', 'hello', f]", "Argument 0 has wrong type string, expected m"},
    {"requestSendChannelTextMsg", "[5, 'general', 'hello', f]", ""},
    {"setLogLevel", "[2.5]", ""},
    {"setLogLevel", "[-1]", ""},
    {"setLogLevel", "[4294967296]", ""},
    {"setLogLevel", "['5']", "Argument 0 has wrong type string, expected j"},
    {"setLogLevel", "['12']", "Argument 0 has wrong type string, expected j"},
    {"hotReload", "[1, f]", "Argument 0 has wrong type int, expected b"},
    {"prerequestContactAvatars", "[[], f]", ""},
    {"prerequestContactAvatars", "[[1, 2], f]", ""},
    {"prerequestContactAvatars", "[{}, f]", "Argument 0 has wrong type object, expected list<string>"},
    {"prerequestContactAvatars", "['x', f]", "Argument 0 has wrong type string, expected list<string>"},
    {"setPreference", "['a', null]", ""},
    {"setPreference", "['a', undefined]", ""},
    {"setPreference", "['a', 1]", ""},
    {"setPreference", "['a', 'x']", ""},
    {"setPreference", "['a', true]", ""},
    {"setPreference", "['a', [1]]", ""},
    {"setPreference", "['a', {}]", ""},
    {"setPreference", "['a', f]", "Argument 1 has wrong type Function, expected VariantType"},
    {"setPreference", "[1, f]", "Argument 1 has wrong type Function, expected VariantType"},
    {"setPreference", "[1, 'a']", "Argument 0 has wrong type int, expected string"},
    {"setPreference", "['a']", NE},
    {"setPreference", "['a', 1, 2]", TM},
    {"setPreference", "['a', 1, undefined]", TM},
    {"getAccountState", "[f]", ""},
    {"getAccountState", "[]", NE},
    {"getAccountState", "[f, 1]", TM},
    {"getAccountState", "[1]", "Argument 0 has wrong type int, expected Callback<uint32>"},
    {"getAccountState", "[{}]", "Argument 0 has wrong type object, expected Callback<uint32>"},
    {"getAccountState", "['x']", "Argument 0 has wrong type string, expected Callback<uint32>"},
    {"getAccountState", "[null]", "Argument 0 has wrong type null, expected Callback<uint32>"},
    // Core methods.
    {"requestSendPrivateTextMsg", "[1, 'a', 2, 1, f]", "Argument 3 has wrong type int, expected b"},
    {"requestSendPrivateTextMsg", "[1, 'a', 'x', true, f]", "Argument 2 has wrong type string, expected t"},
    {"requestSendPrivateTextMsg", "[5, 'hi', 7, true, f]", ""},
    {"getServerConnectionHandlerList", "['true', f]", "Argument 0 has wrong type string, expected b"},
    {"argumentTests", "[]", NE},
    {"argumentTests", "['x']", "Argument 0 has wrong type string, expected PropertyMap"},
    {"argumentTests", "[{}]", ""},
    {"checkForUpdate", "[f]", ""},
    {"checkForUpdate", "[]", NE},
    {"checkForUpdate", "[f, 1]", TM},
    {"runUpdate", "[f]", ""},
    {"runUpdate", "[f, null]", TM},
    {"ignoreTransfers", "[true, {}]", "Argument 1 has wrong type object, expected Callback<>"},
    // Account.
    {"setSyncEnabledState", "[true]", ""},
    {"setSyncEnabledState", "[1]", "Argument 0 has wrong type int, expected b"},
    {"setSyncEnabledState", "['x']", "Argument 0 has wrong type string, expected b"},
    {"loginAccount", "['a', 'b', 'c', 1]", "Argument 3 has wrong type int, expected Callback<uint32, const string&>"},
    {"loginAccount", "[1, 'b', 'c', 1]", "Argument 3 has wrong type int, expected Callback<uint32, const string&>"},
    {"spawn_voice_server", "['a', 70000, 'b', f]", ""},
    {"spawn_voice_server", "['a', 'x', 'b', f]", "Argument 1 has wrong type string, expected t"},
    {"getBadgesOfUser", "[-1, 2.5, f]", ""},
    {"getBadgesOfUser", "[null, 2.5, f]", "Argument 0 has wrong type null, expected m"},
    {"uploadAvatar", "['a', ['x', {}], f]", ""},
    {"uploadAvatar", "['a', {}, f]", "Argument 1 has wrong type object, expected list<uint32>"},
    {"requestContactAvatar", "[1, f]", "Argument 0 has wrong type int, expected string"},
    // Audio.
    {"startPowerDbMeter", "[]", NE},
    {"startPowerDbMeter", "[1, f]", TM},
    {"startPowerDbMeter", "[f]", ""},
    {"stopPowerDbMeter", "[f]", ""},
    {"setClientVolumeModifier", "[1, 2, 3, true, f]", TM},
    {"set3DListenerAttributes", "[1, {}, {}, {}, f]", TM},
    {"set3DWaveAttributes", "[1, 2, {}, f]", TM},
    {"set3DClientAttributes", "[1, 2, {}, f]", TM},
    {"setClientVolumeModifier", "[1, 2, 3, f]", "Argument 3 has wrong type Function, expected b"},
    {"setClientVolumeModifier", "[-1, 2.5, 3, true]", ""},
    {"set3DSettings", "[1, 'a', 'b', f]", "Argument 2 has wrong type string, expected d"},
    {"set3DSettings", "[1, 2, 3, f]", ""},
    {"setAllowanceWhispersFrom", "[1, 70000, true, f]", ""},
    {"audioTest", "[1, 2.5, f]", ""},
    {"setVoiceRecording", "[1, 1, f]", "Argument 1 has wrong type int, expected b"},
    {"setAudioForRole", "['x', {}, f]", "Argument 0 has wrong type string, expected i"},
    {"getClientVolumeModifier", "[1, 'x', f]", "Argument 1 has wrong type string, expected t"},
    {"closeWaveFileHandle", "[1, true, f]", "Argument 1 has wrong type bool, expected m"},
    {"requestSetClientsMute", "[1, [], true, f]", ""},
    {"requestSetClientsMute", "[1, ['a', {}], true, f]", ""},
    {"setWhisperList", "[1, [], [], f]", ""},
    {"setWhisperList", "[1, [1], ['x'], f]", ""},
    {"setGroupWhisperTarget", "[1, 'x', 2, 'y', f]", "Argument 1 has wrong type string, expected i"},
    // Channel.
    {"getChannels", "[1]", NE},
    {"getChannels", "['x']", NE},
    {"getChannels", "[1, f, 2]", TM},
    {"getChannelList", "['x', f]", "Argument 0 has wrong type string, expected m"},
    {"getChannelList", "[1.5, f]", ""},
    {"getChannelList", "[-1, f]", ""},
    {"cancelFile", "['a', 'b', 'c', 1, f]", "Argument 3 has wrong type int, expected b"},
    {"downloadFile", "[1, 'a', 'b', 'c', 'd', 1, true, f, f]", "Argument 5 has wrong type int, expected b"},
    {"decentralDownloadFile", "[1, 'a', 'b', 'c', 'd', true, f, f]", "Argument 5 has wrong type bool, expected m"},
    {"deleteFiles", "[1, 'a', 'b', [], f]", ""},
    {"deleteFiles", "[1, 'a', 'b', [1, 2], f]", ""},
    {"deleteFiles", "[1, 'a', 'b', 'x', f]", "Argument 3 has wrong type string, expected list<string>"},
    {"downloadFile", "[1, 'a', 'b', 'c', 'd', true, true, f]", NE},
    {"downloadFile", "[1, 'a', 'b', 'c', 'd', true, true, f, undefined]",
     "Argument 8 has wrong type undefined, expected PersistentCallback<uint64, uint64, timestamp, timestamp>"},
    {"downloadFile", "[1, 'a', 'b', 'c', 'd', true, true, f, f, f]", TM},
    {"downloadFile", "[1, 'a', 'b', 'c', 'd', true, true, f, f]", ""},
    {"downloadFile", "[1, 'a', 'b', 'c', 'd', 'x', true, f, f]", "Argument 5 has wrong type string, expected b"},
    {"downloadFile", "[1, 'a', 'b', 'c', 'd', true, true, f, 's']",
     "Argument 8 has wrong type string, expected PersistentCallback<uint64, uint64, timestamp, timestamp>"},
    {"downloadFile", "['x', 'a', 'b', 'c', 'd', true, true, f, 's']",
     "Argument 8 has wrong type string, expected PersistentCallback<uint64, uint64, timestamp, timestamp>"},
    {"uploadFile", "[1, 'a', 'b', 'c', 'd', true, true, f, f]", ""},
    // Client.
    {"subscribeAvailableSourcesWithScreenshots", "[f]", ""},
    {"subscribeAvailableSourcesWithScreenshots", "[]", NE},
    {"subscribeAvailableSourcesWithScreenshots", "[f, f]", TM},
    {"unsubscribeAvailableSourcesWithScreenshots", "[f]", ""},
    {"getScreenshareSupport", "[f]", ""},
    {"banClient", "[1, 'a', 'b', 'c']", NE},
    {"requestIsTalker", "[1, 'a', true, f]", "Argument 2 has wrong type bool, expected string"},
    {"kickFromServer", "[1, 5, 'r', f]", "Argument 1 has wrong type int, expected list<uint16>"},
    {"kickFromServer", "[1, ['a'], 'r', f]", ""},
    {"setSubscribedScreenshotWhitelist", "[true, [], true, {}, f]",
     "Argument 3 has wrong type object, expected list<int64>"},
    {"setAvailableSourcesWithScreenshotsOptions", "[-1.5, -2, 2.5, true, -0.5, f]", ""},
    {"setAvailableSourcesWithScreenshotsOptions", "[1, 2, 3, true, 'x', f]",
     "Argument 4 has wrong type string, expected d"},
    {"setAvailableSourcesWithScreenshotsOptions", "[1, 2, 3, 1, 2, f]", "Argument 3 has wrong type int, expected b"},
    {"chatClosed", "[1, 'a', 'x', f]", "Argument 2 has wrong type string, expected t"},
    {"requestClientProperties", "['x', 1, f]", "Argument 0 has wrong type string, expected m"},
    {"postMessage", "['x', f]", "Argument 0 has wrong type string, expected PropertyMap"},
    // General and extensions.
    {"getInstalledThemes", "[]", NE},
    {"getInstalledThemes", "[f]", ""},
    {"getInstalledThemes", "['x']", "Argument 0 has wrong type string, expected Callback<uint32, PropertyMap>"},
    {"getChatMessages", "['a', 'b', 'c', 1.5, -2, f]", ""},
    {"getChatMessages", "['a', 'b', 'c', 1, 'x', f]", "Argument 4 has wrong type string, expected l"},
    {"wssSetPort", "[70000, f]", ""},
    {"wssSetPort", "['80', f]", "Argument 0 has wrong type string, expected t"},
    {"setWindowBadgeCount", "[true]", "Argument 0 has wrong type bool, expected i"},
    {"setAutoStart", "['x', f]", "Argument 0 has wrong type string, expected b"},
    {"saveJsonBlob", "['a', 'b']", ""},
    {"saveJsonBlob", "['a', {}]", "Argument 1 has wrong type object, expected string"},
    {"saveJsonBlob", "['a', null]", "Argument 1 has wrong type null, expected string"},
    {"setGlobalClientLibConfigValues", "['x', f]", "Argument 0 has wrong type string, expected PropertyMap"},
    {"saveChatMessage", "['a', 'b', 'c', {}]", NE},
    {"getTransferQuota", "[1, 'a', 2, 'b']", "Argument 3 has wrong type string, expected Callback<uint32, PropertyMap>"},
    {"getExtraQuota", "[1, 2.5, f]", ""},
    // Hotkey and identity.
    {"startInputRecording", "[f]", NE},
    {"startInputRecording", "[f, f]", ""},
    {"startInputRecording", "[f, f, f]", TM},
    {"startInputRecording", "[1, f]", "Argument 0 has wrong type int, expected Callback<uint32>"},
    {"renameHotkeyProfile", "[1, 2, f]", "Argument 1 has wrong type int, expected string"},
    {"applyHotkeyProfile", "['x', {}, f]", "Argument 0 has wrong type string, expected i"},
    {"applyHotkeyProfile", "[1.5, {}, f]", ""},
    {"applyHotkeyProfile", "[-1, {}, f]", ""},
    {"applyHotkeyProfile", "[true, {}, f]", "Argument 0 has wrong type bool, expected i"},
    {"improveIdentity", "['a', 'b', f]", "Argument 1 has wrong type string, expected i"},
    {"getHotkeys", "[f, f]", "Argument 0 has wrong type Function, expected string"},
    {"exportIdentities", "['a', ['x', 1], f]", ""},
    {"exportIdentities", "['a', 'b', f]", "Argument 1 has wrong type string, expected list<string>"},
    {"exportIdentities", "['a', 'b', 'c']", "Argument 2 has wrong type string, expected Callback<PropertyMap>"},
    {"getIdentityImproving", "[]", NE},
    {"importIdentities", "[]", NE},
    // Permissions.
    {"retrievePermissions", "[]", NE},
    {"retrievePermissions", "[1, 2]", TM},
    {"retrievePermissions", "['x']", "Argument 0 has wrong type string, expected m"},
    {"retrievePermissions", "[f]", "Argument 0 has wrong type Function, expected m"},
    {"retrievePermissions", "[0]", ""},
    {"retrievePermissions", "[-1]", ""},
    {"retrievePermissions", "[2.5]", ""},
    {"requestGroupAdd", "[1, 2, 'a', 3]", NE},
    {"requestGroupAdd", "[1, 2, 'a', 3, f, f]", TM},
    {"requestGroupDel", "['x', 1, 'a', 7, f]", "Argument 3 has wrong type int, expected b"},
    {"requestPermissions", "[2.5, -1, 'a', 'b', f]", ""},
    {"requestChannelGroupClientSet", "[1, [1], [], [2], f]", ""},
    {"requestChannelGroupClientSet", "[1, 'x', [], [], f]", "Argument 1 has wrong type string, expected list<string>"},
    {"requestPermissionsDel", "[1, 2, 'a', 'b', true, 3, f]", "Argument 5 has wrong type int, expected list<uint32>"},
    {"requestPermissionsDel", "[1, 2, 'a', 'b', true, [], f]", ""},
    {"requestPermissionsAdd", "[1, 2, 'a', 'b', true, 'x', f]", "Argument 5 has wrong type string, expected PropertyMap"},
    {"requestEffectivePermissions", "[1, 'a', 'b', [], 'x']",
     "Argument 4 has wrong type string, expected Callback<uint32, PropertyMap>"},
    // Server.
    {"requestServerGroupList", "[1]", ""},
    {"requestServerGroupList", "[1, f]", TM},
    {"requestServerGroupList", "[]", NE},
    {"requestChannelGroupList", "[1, f]", TM},
    {"startConnection", "[1, {}]", ""},
    {"startConnection", "[1, {}, f]", TM},
    {"spawnNewServerConnectionHandler", "[f]", ""},
    {"spawnNewServerConnectionHandler", "[]", NE},
    {"spawnNewServerConnectionHandler", "[1]", "Argument 0 has wrong type int, expected Callback<uint32, uint64>"},
    {"getClientId", "['12', f]", "Argument 0 has wrong type string, expected m"},
    {"getBanList", "[1, -1, 2.5, f]", ""},
    {"getBanList", "[1, 2, 'x', f]", "Argument 2 has wrong type string, expected j"},
    {"deleteBan", "[1, 'x', f]", "Argument 1 has wrong type string, expected m"},
    {"getAllClients", "[1, 'a', 'b', f]", "Argument 2 has wrong type string, expected t"},
    {"searchDatabaseClient", "[1, 'a', 0, f]", "Argument 2 has wrong type int, expected b"},
    {"deleteChannel", "[1, 'a', 0, f]", "Argument 2 has wrong type int, expected b"},
    {"requestClientMove", "[1, 'a', 'b', 'c', f]", "Argument 1 has wrong type string, expected list<uint16>"},
    {"requestClientMove", "[1, ['a'], 'b', 'c', f]", ""},
    {"stopConnection", "['a', 1, f]", "Argument 1 has wrong type int, expected string"},
    {"createBan", "[1, 'a', 'b', 'c', 'd', 'e', 'f']", NE},
    {"createBan", "[1, 'a', 'b', 'c', 'd', 'e', 'f', f, f]", TM},
    {"addTemporaryPassword", "[1, 'a', 'b', 'c', 'd', 'e', f]", "Argument 2 has wrong type string, expected m"},
    // Chat, notifications, window.
    {"vlchat_resetEncryption", "[1]", ""},
    {"vlchat_resetEncryption", "[1, f]", TM},
    {"vlchat_encryptRoom", "[1, 'a']", ""},
    {"vlchat_encryptRoom", "[1, 'a', f]", TM},
    {"vlchat_retrySessionRequest", "[1, 'a', f]", TM},
    {"vlnotifications_flashTaskbar", "[]", NE},
    {"vlnotifications_flashTaskbar", "['x']", "Argument 0 has wrong type string, expected Callback<>"},
    {"vlchat_getConnections", "[f]", ""},
    {"vlchat_getSpecifiers", "[f]", ""},
    {"vlchat_getHomebaseData", "[f]", ""},
    {"vlchat_syncHomebaseAndMyVL", "[f]", ""},
    {"vlchat_getIdentifierToken", "[f]", ""},
    {"getActivePopupStartupUrls", "[f]", ""},
    {"vlchat_paginateUsersInRoom", "[1, 'a', 'b', 'c', 1, 2, 3]", NE},
    {"vlchat_paginateUsersInRoom", "[1, 'a', 'b', 'c', 1, 2, 3, f]", ""},
    {"vlchat_requestPrivateChat", "[1, 70000, f]", ""},
    {"vlchat_requestPrivateChat", "[1, -2.5, f]", ""},
    {"vlchat_sendMessage", "[1, 'room', 'text', 'x']",
     "Argument 3 has wrong type string, expected Callback<uint32, string, uint32>"},
    {"showFileDialog", "[0, 'a', 'b', 'c', f]", "Argument 3 has wrong type string, expected list<string>"},
    {"checkHotkeyAccess", "[1, f]", "Argument 0 has wrong type int, expected b"},
};

// The declared form of every run-time type name in the texts (c++filt -t and the fixture's notation).
std::map<std::string, std::string> declared_forms(const std::set<std::string>& names) {
  // One name to a line, in the sorted order of the set. The answer is read back in that same
  // order, with nothing but the position to tie a line to its name, so the script must write
  // exactly one line for each line it gets.
  std::string input;
  for (auto& n : names) input += n + "\n";
  // One process renders the whole set; starting it for each text would mean a Python start for a
  // large part of the table.
  auto r = velmora_test::run_process({"/usr/bin/python3", std::string(VELMORA_TEST_DIR) + "/render_type_names.py"}, input);
  // EXPECT and not ASSERT, because ASSERT returns without a value and doesn't compile in a
  // function that returns a map. After a failure the loop below still runs.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> out;
  std::istringstream lines(r.out);
  for (const auto& n : names) {
    std::string line;
    // When the output has too few lines, the read fails and line stays empty. The name is then
    // mapped to an empty form, its texts end after "expected " and their rows fail as well, next
    // to the exit code above.
    std::getline(lines, line);
    out[n] = line;
  }
  return out;
}

// The texts of every case, class types in their declared form.
std::vector<std::string> run_cases(const VLApiBindingRenderer& api,
                                   const std::function<cef::JS_Value_List(const std::string&)>& arguments_of) {
  // Gets exactly one entry for each case, also for a method without a check, because expect_table
  // pairs texts and cases by index.
  std::vector<std::string> texts;
  // A set, since many rows expect the same type: each name is rendered once, and the iteration
  // order is the same when the names are written and when the answers are read.
  std::set<std::string> names;
  // The space at the end belongs to the marker, so what follows it is the bare type name up to the
  // end of the text.
  const std::string marker = ", expected ";
  for (const auto& c : kCases) {
    // Looked up with find, so that a method missing from the registry fails its own row; at()
    // would throw and end the whole table there.
    auto it = api.typeChecks().find(c.method);
    if (it == api.typeChecks().end()) {
      // Equals no text of the table, so the row always fails and the message names the method. It
      // has no marker and passes the second loop as it is.
      texts.push_back(std::string("no check for ") + c.method);
      continue;
    }
    // The argument values are made anew for each case and are gone at the end of this statement;
    // only the text is kept. No page value therefore outlives run_cases, which lets the callers
    // take the engine down afterwards.
    texts.push_back(it->second->check(arguments_of(c.arguments)));
    size_t at = texts.back().find(marker);
    // Only names longer than one character are collected. For "Argument 0 has wrong type string,
    // expected m" one character is left after the marker, so it stays; c++filt -t would turn that
    // m into "unsigned long" and the row would no longer match. The subtraction can't wrap, since
    // the marker was found inside the text.
    if (at != std::string::npos && texts.back().size() - at - marker.size() > 1) names.insert(texts.back().substr(at + marker.size()));
  }
  // Needs the complete set, which is why the texts are gathered first and rewritten in a second
  // pass.
  auto forms = declared_forms(names);
  for (auto& t : texts) {
    size_t at = t.find(marker);
    // Passed calls (empty text), the count texts and the text for a missing check have no type to
    // rewrite.
    if (at == std::string::npos) continue;
    auto form = forms.find(t.substr(at + marker.size()));
    // Keeps everything up to and including the marker and replaces the rest: "Argument 0 has wrong
    // type int, expected " stays and the run-time name after it becomes, say, Callback<uint32>.
    // One-letter names have no entry in forms and are left alone.
    if (form != forms.end()) t = t.substr(0, at + marker.size()) + form->second;
  }
  return texts;
}

// The ASSERT guards the indexing of kCases below. It returns from this helper only, so the calling
// test still goes on to its own teardown.
void expect_table(const std::vector<std::string>& texts) {
  ASSERT_EQ(texts.size(), std::size(kCases));
  for (size_t i = 0; i < texts.size(); ++i) {
    // EXPECT lets the loop go on, so one run shows every row that differs, each printed as the
    // call it stands for, such as setLogLevel(['5']).
    EXPECT_EQ(texts[i], kCases[i].text) << kCases[i].method << "(" << kCases[i].arguments << ")";
  }
}

// Needs neither a browser nor a started engine: the registry is built directly and Fake_Reader
// makes the argument values without a page around them.
TEST(TypeChecks, TheTableOfCallsOnTheFakeEnginesScriptModel) {
  auto api = cef::make_ref<VLApiBindingRenderer>();
  expect_table(run_cases(*api, [](const std::string& source) { return velmora_page_source::fake_arguments(source); }));
  // Comes last, when the argument lists of run_cases are already gone and this test holds no page
  // value any more.
  cef::fake::release_detached_heap();
}

// Runs the table on real JavaScriptCore values in this process. The order matters: engine,
// context, enter, then the values; at the end the same steps are undone in reverse.
TEST(TypeChecks, TheTableOfCallsOnJavaScriptCore) {
  cef::set_engine(cef::webkit::make_renderer_engine({2, 50, 0, 0}));
  auto context = cef::webkit::Jsc_Context::create(jsc_context_new(), nullptr, nullptr);
  // The context has to be entered before any page value is made or read; without it the table
  // would mean nothing, so the test stops here.
  ASSERT_TRUE(context->enter());
  // Evaluates a source and hands the result back as the renderer's own value type. The way round
  // is the global __v: the script stores the result there, and the wrapped global object reads it,
  // so the value passes through the same conversion as any property a page sets. Each call
  // overwrites __v.
  auto eval = [&](const std::string& source) {
    JSCValue* v = jsc_context_evaluate(context->jsc(), ("globalThis.__v = (" + source + ")").c_str(), -1);
    // The evaluation returns a reference that belongs to the caller and is dropped at once; the
    // global __v keeps the result alive in the script. The test for null is needed because
    // g_object_unref doesn't take a null pointer.
    if (v) g_object_unref(v);
    // A source that doesn't parse or that throws leaves __v as it was, so the case would silently
    // run with the arguments of the case before it. The check reports the source instead.
    EXPECT_EQ(jsc_context_get_exception(context->jsc()), nullptr) << source;
    return context->global()->get_value("__v");
  };
  // Must run before the table, whose sources use f as a plain global name. Every f in the rows is
  // then this one function.
  eval("globalThis.f = function () {}");
  auto api = cef::make_ref<VLApiBindingRenderer>();
  // Takes the array apart by index. The length counts an explicit undefined, so ['a', 1,
  // undefined] arrives as three arguments and gives the text for too many, as it does with the
  // fake engine.
  expect_table(run_cases(*api, [&](const std::string& source) {
    auto array = eval(source);
    cef::JS_Value_List out;
    for (int i = 0; i < array->get_array_length(); ++i) out.push_back(array->get_value(i));
    return out;
  }));
  context->exit();
  context->end();
  // Dropped by hand, because the local would otherwise live to the end of the test, past the point
  // where the engine is taken away.
  context.reset();
  // The engine is set for the whole process; leaving it in place would hand it on to the tests
  // that run after this one.
  cef::set_engine(nullptr);
}

// A mask has one entry for each parameter, true where the parameter is a PersistentCallback. The
// loop goes over the registry and not over the list, so a method that gains a persistent callback
// without being listed here fails too.
TEST(TypeChecks, PersistentMasksAtTheNineMethodsAndClearEverywhereElse) {
  auto api = cef::make_ref<VLApiBindingRenderer>();
  // In all these methods the persistent callback is the last parameter. downloadFile has nine
  // parameters and the true at index 8, the same argument 8 for which the table of calls expects a
  // PersistentCallback; its plain callback at index 7 stays false.
  const std::map<std::string, std::vector<bool>> persistent = {
      {"subscribeAvailableSourcesWithScreenshots", {true}},
      {"startInputRecording", {false, true}},
      {"decentralUploadFile", {false, false, false, false, false, false, true}},
      {"s3UploadFile", {false, false, false, false, false, false, true}},
      {"decentralDownloadFile", {false, false, false, false, false, false, false, true}},
      {"s3DownloadFile", {false, false, false, false, false, false, false, true}},
      {"downloadFile", {false, false, false, false, false, false, false, false, true}},
      {"uploadFile", {false, false, false, false, false, false, false, false, true}},
      {"followFileTransfer", {false, false, false, true}},
  };
  for (const auto& [name, check] : api->typeChecks()) {
    auto mask = check->persistentCallbackMask();
    // Mask and type names come from two separate methods of the check, and an index has to mean
    // the same parameter in both.
    ASSERT_EQ(mask.size(), check->parameterTypeNames().size()) << name;
    auto it = persistent.find(name);
    if (it != persistent.end()) {
      // Compares length and every position, so a flag that moves to a neighbouring parameter is
      // noticed.
      EXPECT_EQ(mask, it->second) << name;
    } else {
      EXPECT_EQ(std::count(mask.begin(), mask.end(), true), 0) << name;
    }
  }
  // The edge without parameters: the mask is empty, not a single false.
  EXPECT_TRUE(api->typeChecks().at("stopInputRecording")->persistentCallbackMask().empty());
  // A plain Callback among five parameters still gives five entries, all false, so an empty mask
  // can't stand for "none persistent" here.
  EXPECT_EQ(api->typeChecks().at("requestSendPrivateTextMsg")->persistentCallbackMask(), std::vector<bool>(5, false));
}

// Writes the registry out as a tab-separated file, with the method table giving the rows, and lets
// a Python script compare that file with the fixture. The test itself judges only the number of
// checks and the script's exit code.
TEST(TypeChecks, TheRegistryHoldsTheFixturesNamesWithTheirParameterTypes) {
  auto api = cef::make_ref<VLApiBindingRenderer>();
  // The rows below follow the method table, so a check registered under a name the table doesn't
  // have would never reach the file. The count is what catches it.
  EXPECT_EQ(api->typeChecks().size(), 340u);
  // Domain and member come from the table; name and types from the registry.
  velmora_test::Temp_Dir dir;
  // The file lies in the temporary directory, whose object has to live until the script has read
  // it.
  const std::string dump = (dir.path() / "renderer_checks.tsv").string();
  {
    // The stream is closed and flushed at the end of this block, before the script starts;
    // otherwise the script could read a file that is cut short.
    std::ofstream out(dump);
    // Writes domain, name and member, then one column for each parameter type. A method without
    // parameters ends after the member, and so does a name for which the registry has no check.
    auto row = [&](const char* domain, const char* name, const char* member) {
      out << domain << '\t' << name << '\t' << member;
      auto it = api->typeChecks().find(name);
      if (it != api->typeChecks().end()) {
        for (const auto& t : it->second->parameterTypeNames()) out << '\t' << t;
      }
      out << '\n';
    };
// Each entry of the included table becomes one call of row. Domain and member are turned into
// strings, while name is passed as it stands. The table's own types are left out on purpose: the
// types in the file have to be those the registry reports, or the table would be compared with
// itself.
#define VL_API_METHOD(Domain, name, member, types) row(#Domain, name, #member);
#include "binding/api_methods.def"
#undef VL_API_METHOD
  }
  auto r = velmora_test::run_process({"/usr/bin/python3", std::string(VELMORA_SOURCE_DIR) +
                                                              "/src/browser/vl/binding/tests/api_table_check.py",
                                      dump, std::string(VELMORA_SOURCE_DIR) +
                                                "/src/browser/vl/binding/tests/api_methods_fixture.txt"});
  // The script's output is attached, since the exit code alone doesn't tell which method differs.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A check that notes its end.
struct Counted_Check final : TypeCheckBindingBase {
  // The counter belongs to the test and is held by reference, because it is read after the check
  // is gone.
  explicit Counted_Check(int& ended) : ended(ended) {}
  // Reached through the map's pointer to the base type, whose destructor is virtual, as the
  // override here requires.
  ~Counted_Check() override { ++ended; }
  // A text no real check gives, so a check that was wrongly left in the map shows itself when it
  // is asked.
  std::string check(const cef::JS_Value_List&) const override { return "counted"; }
  std::vector<bool> persistentCallbackMask() const override { return {}; }
  std::vector<std::string> parameterTypeNames() const override { return {}; }
  int& ended;
};

// Registering a name again must put the new check in the old one's place and destroy the old one,
// without touching another name that has the same signature.
TEST(TypeChecks, ASecondRegistrationReplacesAndEndsTheFirstAndLeavesItsTwinAlone) {
  TypeCheckMap checks;
  int ended = 0;
  // Put into the map directly, so that the registration below meets a name that is already taken.
  checks["checkForUpdate"] = std::make_unique<Counted_Check>(ended);
  addTypeCheck<void(Callback<>)>(checks, "runUpdate");
  addTypeCheck<void(Callback<>)>(checks, "checkForUpdate");
  // Exactly one end: the counted check went when its name was registered again. An insert that
  // keeps an existing key would leave this at 0.
  EXPECT_EQ(ended, 1);
  // Two names after three registrations, as the second one for checkForUpdate adds no entry.
  EXPECT_EQ(checks.size(), 2u);
  // The same signature still gives each name an object of its own; a shared one would tie the two
  // names' lifetimes together.
  EXPECT_NE(checks.at("checkForUpdate").get(), checks.at("runUpdate").get());
  // The new check answers: it wants one callback and gets no arguments. The replaced one would
  // have said "counted".
  EXPECT_EQ(checks.at("checkForUpdate")->check({}), NE);
  // Replaces once more, now with another signature, while runUpdate keeps the earlier one.
  addTypeCheck<void(std::string)>(checks, "checkForUpdate");
  // Asking the twin after the replacement shows that it is still alive and still wants its
  // callback.
  EXPECT_EQ(checks.at("runUpdate")->check({}), NE);
  EXPECT_EQ(checks.at("checkForUpdate")->parameterTypeNames().size(), 1u);
}

}  // namespace
