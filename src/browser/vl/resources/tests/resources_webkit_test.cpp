// The resources on the real engine: the resources' WebKit test program (a program built like the client)
// runs from a copy with the web UI beside it, under a private desktop with a private sound server. An
// extension's page fetches web-UI files with ranges, shows a vlic image, applies its theme and reads the
// duration of an Opus file; URL requests in the frame's context reach the probe with the frame's referrer
// and WebKit's cookie; a changed start page is refused and sets no title. A screenshot of the page is kept.
#include <signal.h>

#include <algorithm>
#include <set>

#include <thread>

#include "desktop_session.h"
#include "pulse_daemon.h"
#include "resource_test_support.h"
#include "resources/ui_file_digests.h"
#include "tool_server_process.h"
#include "x_screenshot.h"

namespace {

using namespace velmora_resources_test;
using nlohmann::json;

const std::string kProbePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<style>html, body { margin: 0; } img { position: absolute; left: 40px; top: 40px; }</style></head>
<body><img id="pic" src="vlic://images/pic.png" width="240" height="240">
<audio id="tone" preload="metadata"></audio>
<script>
  const report = (name, ok, detail) => Report(name, !!ok, String(detail === undefined ? '' : detail));
  report('the page comes from the extension', location.href.startsWith('vlui://extension/com.example.theme/probe.html'),
         location.href);

  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = new URLSearchParams(location.search).get('theme');
  link.onload = () => {
    const bg = getComputedStyle(document.body).backgroundColor;
    report('the extension theme applies', bg === 'rgb(28, 37, 55)', bg + ' ' + link.href);
  };
  link.onerror = () => report('the extension theme applies', false, 'no style sheet at ' + link.href);
  document.head.appendChild(link);

  const pic = document.getElementById('pic');
  const shown = () => report('a vlic image shows', pic.naturalWidth === 64 && pic.naturalHeight === 64,
                             pic.naturalWidth + 'x' + pic.naturalHeight);
  if (pic.complete && pic.naturalWidth) shown(); else { pic.onload = shown; pic.onerror = () => report('a vlic image shows', false, 'error'); }

  // WebKit's media player takes no address of an application scheme (it reads only web, blob and data
  // addresses): the page hands it the file fetched from vlic as a blob.
  const tone = document.getElementById('tone');
  // An Ogg stream's length is known once its end has been read: the duration may follow the metadata.
  const durationKnown = () => {
    if (!Number.isFinite(tone.duration) || tone.duration <= 0) return;
    report('audio metadata from vlic gives the duration', Math.abs(tone.duration - 2.0) < 0.05, tone.duration);
  };
  tone.onloadedmetadata = durationKnown;
  tone.ondurationchange = durationKnown;
  tone.onended = () => report('audio metadata from vlic gives the duration',
                              Math.abs(tone.currentTime - 2.0) < 0.05, 'ended at ' + tone.currentTime);
  tone.onerror = () => report('audio metadata from vlic gives the duration', false,
                              'error ' + (tone.error && tone.error.code));
  fetch('vlic://media/tone.opus').then((r) => r.blob()).then((blob) => {
    report('the Opus file comes as audio/ogg', blob.type === 'audio/ogg', blob.type);
    tone.src = URL.createObjectURL(blob);
    tone.play().catch((e) => report('audio metadata from vlic gives the duration', false, 'play: ' + e));
  }, (e) => report('audio metadata from vlic gives the duration', false, e));
  const direct = new Audio();
  direct.preload = 'metadata';
  direct.onerror = () => Report('info an audio element with a vlic address', true, 'error ' + direct.error.code);
  direct.onloadedmetadata = () => Report('info an audio element with a vlic address', true, 'duration ' + direct.duration);
  direct.src = 'vlic://media/tone.opus';

  const bytes = async (r) => new Uint8Array(await r.arrayBuffer());
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  (async () => {
    try {
      const whole = await bytes(await fetch('vlui://default/index.html'));
      const n = whole.length;
      const cases = [['206 for a range of a web-UI file', 'bytes=10-19', 10, 19],
                     ['206 for the first byte alone', 'bytes=0-0', 0, 0],
                     ['206 for the last five bytes', 'bytes=-5', n - 5, n - 1]];
      for (const [name, range, first, last] of cases) {
        const r = await fetch('vlui://default/index.html', {headers: {Range: range}});
        const body = await bytes(r);
        report(name, r.status === 206 && same(body, whole.slice(first, last + 1)) &&
               r.headers.get('Content-Range') === `bytes ${first}-${last}/${n}`,
               r.status + ' ' + r.headers.get('Content-Range') + ' ' + body.length);
      }
      const past = await fetch('vlui://default/index.html', {headers: {Range: `bytes=${n}-`}});
      report('416 for a range past the end', past.status === 416 && (await bytes(past)).length === 0, past.status);
      for (const [name, url] of [['404 for a file not in the table', 'vlui://default/unlisted.js'],
                                 ['404 for a file changed on disk', 'vlui://default/main.css'],
                                 ['404 for a canonicalised %2e%2e', 'vlui://default/%2e%2e/%2e%2e/etc/passwd']]) {
        const r = await fetch(url);
        report(name, r.status === 404, r.status + ' ' + r.url);
      }
    } catch (e) {
      report('206 for a range of a web-UI file', false, e);
    }
  })();
</script></body></html>)HTML";

// A page that asks the loopback probes for every kind of request (the filter refuses each: they reach into
// this machine), loads web-UI files, follows a redirect from an outside host (through the probe as proxy)
// to a loopback one, and fetches a frame extraction; it reports each outcome.
const std::string kRequestsPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>requests</title></head><body>
<script>
  const q = new URLSearchParams(location.search);
  const bases = [['v4', 'http://127.0.0.1:' + q.get('v4')], ['v6', 'http://[::1]:' + q.get('v6')],
                 ['localhost', 'http://localhost:' + q.get('v4')]];
  const pending = [];
  const late = () => new Promise((ok, bad) => setTimeout(() => bad('no outcome in 30 s'), 30000));
  const outcome = (name, p) => pending.push(Promise.race([p, late()]).then((d) => Report(name, true, String(d)),
                                                                          (e) => Report(name, false, String(e))));
  const img = (src) => new Promise((ok, bad) => {
    const i = new Image();
    i.onload = () => ok(i.naturalWidth + 'x' + i.naturalHeight);
    i.onerror = () => bad('error');
    i.src = src;
  });
  const script = (src) => new Promise((ok, bad) => {
    const s = document.createElement('script');
    s.onload = () => ok('loaded');
    s.onerror = () => bad('error');
    s.src = src;
    document.head.appendChild(s);
  });
  const frame = (src) => new Promise((ok) => {
    const f = document.createElement('iframe');
    f.onload = () => ok('load');
    setTimeout(() => ok('no load'), 5000);
    f.src = src;
    document.body.appendChild(f);
  });
  for (const [tag, base] of bases) {
    outcome('img ' + tag, img(base + '/img-' + tag));
    outcome('script ' + tag, script(base + '/script-' + tag + '.js'));
    outcome('fetch ' + tag, fetch(base + '/fetch-' + tag).then((r) => r.status));
    outcome('frame ' + tag, frame(base + '/frame-' + tag));
  }
  outcome('web-UI image', img('vlic://images/pic.png'));
  outcome('web-UI file', fetch('vlui://default/index.html').then((r) => r.status));
  outcome('redirect', img('http://allowed.example/redirect?to=' +
                          encodeURIComponent('http://127.0.0.1:' + q.get('v4') + '/refused')));
  outcome('frame extraction', fetch('vlic://images/anim.gif?vl-frame=1').then(async (r) => {
    const bytes = new Uint8Array(await r.arrayBuffer());
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return r.status + ' ' + r.headers.get('Content-Type') + ' ' + btoa(text);
  }));
  Promise.all(pending).then(() => Report('done', true, ''));
</script></body></html>)HTML";

const std::vector<std::string> kProgramChecks = {
    "the extension is valid", "the theme's address is its file's", "the page comes from the extension",
    "206 for a range of a web-UI file", "206 for the first byte alone", "206 for the last five bytes",
    "416 for a range past the end", "404 for a file not in the table", "404 for a file changed on disk",
    "404 for a canonicalised %2e%2e", "a vlic image shows", "the extension theme applies",
    "audio metadata from vlic gives the duration", "the Opus file comes as audio/ogg", "a cookie is stored for the probe", "a URL request reaches the probe",
    "a redirect is followed after the client was asked", "a redirect the client refuses fails",
    "a URL request of an own scheme goes through its factory", "a screenshot is taken"};

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// The sanitizer build's programs weigh half a gigabyte each, and several of these tests run at once: the
// programs and their extension are linked into the copy where the file system allows it, so a nearly full
// disk fails no test. Nothing writes to them; the web-UI files, which the tests change, are real copies.
void link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_directory(from)) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    if (!ec) return;
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
    return;
  }
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

class Resources_Webkit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program with what it loads beside it, as an installation has it.
    link_or_copy(VELMORA_RESOURCES_WEBKIT_DIR "/velmora_resources_webkit", install.path() / "velmora_resources_webkit");
    link_or_copy(VELMORA_RESOURCES_WEBKIT_DIR "/webkit_extension", install.path() / "webkit_extension");
    fs::create_directories(install.path() / "html" / "client_ui");
    fs::copy(VELMORA_UI_BUNDLE_DIR, install.path() / "html" / "client_ui", fs::copy_options::recursive);
  }
  fs::path program() const { return install.path() / "velmora_resources_webkit"; }
  fs::path ui_file(const std::string& name) const { return install.path() / "html" / "client_ui" / name; }
  static void flip_byte(const fs::path& file) {
    std::string bytes = read_file(file);
    bytes[bytes.size() / 2] ^= 0x01;
    write_file(file, bytes);
  }
  // What the program runs with besides the desktop's variables (software drawing, LSan's list of what GTK and
  // WebKit keep).
  static std::vector<std::string> program_environment() {
    return {"LIBGL_ALWAYS_SOFTWARE=1",
            "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"};
  }
  velmora_test::Temp_Dir install;
};

TEST_F(Resources_Webkit, AChangedStartPageIsRefusedAndSetsNoTitle) {
  velmora_test::Desktop_Session desktop;
  auto intact = desktop.run({program().string(), "start"}, std::chrono::seconds(90), program_environment());
  EXPECT_EQ(intact.exit_code, 0) << intact.out << intact.err;
  EXPECT_EQ(Lines(intact.out, "title"), std::vector<std::string>{"title Velmora"}) << intact.out;

  flip_byte(ui_file("index.html"));
  auto changed = desktop.run({program().string(), "start"}, std::chrono::seconds(90), program_environment());
  SCOPED_TRACE(changed.out + changed.err);
  EXPECT_EQ(changed.exit_code, 0);
  EXPECT_EQ(Lines(changed.out, "title"), std::vector<std::string>{});
  EXPECT_EQ(Lines(changed.out, "no title").size(), 1u);
  const std::string listed = ui::UiFileDigests().at("index.html");
  auto got = velmora_test::run_process({"sha512sum", ui_file("index.html").string()}).out.substr(0, 128);
  EXPECT_EQ(Lines(changed.out, "log [error] File validation failed for index.html"),
            std::vector<std::string>{"log [error] File validation failed for index.html, expected " + listed + " got " +
                                     got});
}

TEST_F(Resources_Webkit, PagesFetchShowAndPlayTheSchemesFiles) {
  velmora_test::Desktop_Session desktop;
  velmora_test::Pulse_Daemon sound;
  velmora_test::Tool_Server_Process probe("http_probe/http_probe.py", json::object(), 240);
  desktop.spare(probe.pid());
  desktop.spare(sound.pid());
  flip_byte(ui_file("main.css"));

  // The user's files where the shell's directories put them for the desktop's home.
  const fs::path cache = desktop.home() / ".cache" / "Velmora" / "Default";
  const fs::path extension = desktop.home() / ".config" / "Velmora" / "Default" / "extensions" / "com.example.theme";
  json manifest = valid_manifest();
  manifest["content"]["themes"][0]["source"] = "dark theme.css";
  write_extension(extension.parent_path(), manifest);
  write_file(extension / "dark theme.css", "body { background: rgb(28, 37, 55); }");
  write_file(extension / "probe.html", kProbePage);
  fs::create_directories(cache / "images");
  fs::create_directories(cache / "media");
  auto made = velmora_test::run_python(R"(
import subprocess, sys
from PIL import Image
Image.new("RGB", (64, 64), (200, 30, 90)).save(sys.argv[1])
subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", sys.argv[2], "synth", "2", "sine", "440"], check=True)
subprocess.run(["opusenc", "--quiet", sys.argv[2], sys.argv[3]], check=True)
)",
                                  {(cache / "images" / "pic.png").string(), (cache / "media" / "tone.wav").string(),
                                   (cache / "media" / "tone.opus").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  fs::create_directories(VELMORA_TEST_OUTPUT_DIR);
  const fs::path screenshot = fs::path(VELMORA_TEST_OUTPUT_DIR) / "resources_webkit_pages.png";
  std::vector<std::string> environment = program_environment();
  for (auto& e : sound.client_env()) environment.push_back(e);
  auto result = desktop.run({program().string(), "pages", std::to_string(probe.port()), screenshot.string()},
                            std::chrono::seconds(180), environment);
  SCOPED_TRACE("program output:\n" + result.out + "\nerrors:\n" + result.err);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Lines(result.out, "FAIL"), std::vector<std::string>{});
  for (const auto& check : kProgramChecks) {
    EXPECT_EQ(Lines(result.out, "ok " + check).size(), 1u) << check;
  }
  EXPECT_EQ(Lines(result.out, "log [error] File validation failed for main.css").size(), 1u);
  EXPECT_EQ(Lines(result.out, "log [error] Unknown file unlisted.js").size(), 1u);
  EXPECT_EQ(Lines(result.out, "log [error] Unknown file etc/passwd").size(), 1u);

  // The probe saw the frame's request with the frame's address as referrer and WebKit's cookie, followed the
  // allowed redirect, and never saw the refused one.
  std::map<std::string, json> requests;
  for (const auto& e : probe.events("request")) requests[e["path"].get<std::string>()] = e;
  ASSERT_EQ(requests.count("/frame-request"), 1u);
  const json& headers = requests["/frame-request"]["headers"];
  EXPECT_EQ(headers.value("cookie", ""), "flavour=plum");
  EXPECT_EQ(headers.value("referer", "").rfind("vlui://extension/com.example.theme/probe.html", 0), 0u)
      << headers.dump();
  EXPECT_EQ(requests.count("/landing"), 1u);
  EXPECT_EQ(requests.count("/blocked"), 0u);

  // The screenshot shows the image: a block of its colour as large as the page draws it.
  auto counted = velmora_test::run_python(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
print(sum(1 for p in im.getdata() if p == (200, 30, 90)))
)",
                                          {screenshot.string()});
  ASSERT_EQ(counted.exit_code, 0) << counted.err;
  EXPECT_GE(std::stoi(counted.out), 240 * 240 * 9 / 10) << "screenshot: " << screenshot;
  std::printf("screenshot: %s\n", screenshot.c_str());
}

// The requests page's report lines by name: "<yes|no> <detail>".
std::map<std::string, std::string> Reports(const std::string& out) {
  std::map<std::string, std::string> reports;
  for (const auto& line : Lines(out, "report ")) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) reports[line.substr(7, colon - 7)] = line.substr(colon + 2);
  }
  return reports;
}

// Every request of a page is asked about: under the client's handler the probes on 127.0.0.1 and ::1 hear
// nothing of the page's images, scripts, frames and fetches (by 127.0.0.1, [::1] and localhost), nor of the
// loopback target of an outside redirect, while the web UI's files load and a "vl-frame=1" fetch answers the
// first frame as WebP; under a client without the filter the probes hear each.
TEST_F(Resources_Webkit, EveryRequestOfAPageIsAskedAboutAndTheAnswerApplied) {
  const fs::path extracted = install.path() / "extracted.b64";
  const std::vector<std::string> probed = {"/img-v4", "/script-v4.js", "/fetch-v4", "/frame-v4",
                                           "/img-localhost", "/script-localhost.js", "/fetch-localhost",
                                           "/frame-localhost"};
  const std::vector<std::string> probed6 = {"/img-v6", "/script-v6.js", "/fetch-v6", "/frame-v6"};
  for (const std::string mode : {"filter", "plain"}) {
    SCOPED_TRACE(mode);
    velmora_test::Desktop_Session desktop;
    velmora_test::Tool_Server_Process probe("http_probe/http_probe.py", json::object(), 240);
    velmora_test::Tool_Server_Process probe6("http_probe/http_probe.py", json{{"host", "::1"}}, 240);
    desktop.spare(probe.pid());
    desktop.spare(probe6.pid());
    const fs::path cache = desktop.home() / ".cache" / "Velmora" / "Default";
    const fs::path extensions = desktop.home() / ".config" / "Velmora" / "Default" / "extensions";
    write_extension(extensions, valid_manifest("com.example.requests"));
    write_file(extensions / "com.example.requests" / "requests.html", kRequestsPage);
    fs::create_directories(cache / "images");
    auto made = velmora_test::run_python(R"(
import sys
from PIL import Image
Image.new("RGB", (64, 64), (200, 30, 90)).save(sys.argv[1])
frames = [Image.new("RGB", (40, 30), c) for c in ((10, 200, 40), (250, 250, 0))]
frames[0].save(sys.argv[2], save_all=True, append_images=frames[1:], duration=100, loop=0)
)",
                                         {(cache / "images" / "pic.png").string(), (cache / "images" / "anim.gif").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    auto result = desktop.run({program().string(), "requests", std::to_string(probe.port()),
                               std::to_string(probe6.port()), mode},
                              std::chrono::seconds(180), program_environment());
    SCOPED_TRACE("program output:\n" + result.out + "\nerrors:\n" + result.err);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(Lines(result.out, "FAIL"), std::vector<std::string>{});
    auto reports = Reports(result.out);
    std::set<std::string> heard, heard6;
    for (const auto& e : probe.events("request")) heard.insert(e["path"].get<std::string>());
    for (const auto& e : probe6.events("request")) heard6.insert(e["path"].get<std::string>());
    std::string all_heard;
    for (const auto& e : probe.events("request")) all_heard += e.dump() + "\n";
    for (const auto& e : probe6.events("request")) all_heard += e.dump() + "\n";
    SCOPED_TRACE("the probes heard:\n" + all_heard);
    const std::string redirect_path = "/redirect?to=http%3A%2F%2F127.0.0.1%3A" + std::to_string(probe.port()) + "%2Frefused";
    EXPECT_EQ(reports["web-UI image"], "yes 64x64");
    EXPECT_EQ(reports["web-UI file"], "yes 200");
    if (mode == "filter") {
      // Only the allowed first hop of the redirect reached this machine (the probe as the outside host's proxy).
      EXPECT_EQ(heard, std::set<std::string>{redirect_path});
      EXPECT_EQ(heard6, std::set<std::string>{});
      for (const char* tag : {"v4", "v6", "localhost"}) {
        EXPECT_EQ(reports[std::string("img ") + tag], "no error") << tag;
        EXPECT_EQ(reports[std::string("script ") + tag], "no error") << tag;
        EXPECT_EQ(reports[std::string("fetch ") + tag], "no TypeError: Load failed") << tag;
      }
      EXPECT_EQ(reports["redirect"], "no error");
      // The client was asked about each of them but the frames (their navigations were refused before any
      // request), and again about the redirect's target.
      const std::string v4 = "http://127.0.0.1:" + std::to_string(probe.port());
      const std::string local = "http://localhost:" + std::to_string(probe.port());
      const std::string v6 = "http://[::1]:" + std::to_string(probe6.port());
      std::set<std::string> asked;
      for (const auto& line : Lines(result.out, "asked ")) asked.insert(line.substr(6, line.find(" referrer ") - 6));
      for (const auto& path : probed) {
        if (path.rfind("/frame", 0) == 0) continue;
        EXPECT_EQ(asked.count((path.find("localhost") != std::string::npos ? local : v4) + path), 1u) << path;
      }
      for (const auto& path : probed6) {
        if (path.rfind("/frame", 0) != 0) {
          EXPECT_EQ(asked.count(v6 + path), 1u) << path;
        }
      }
      EXPECT_EQ(asked.count(v4 + "/refused"), 1u);
      // The frame extraction's answer: a WebP of the animation's first frame.
      const std::string& extraction = reports["frame extraction"];
      ASSERT_EQ(extraction.rfind("yes 200 image/webp ", 0), 0u) << extraction;
      write_file(extracted, extraction.substr(std::string("yes 200 image/webp ").size()));
      auto checked = velmora_test::run_python(R"(
import base64, io, sys
from PIL import Image
im = Image.open(io.BytesIO(base64.b64decode(open(sys.argv[1]).read())))
print(im.format, im.size[0], im.size[1], getattr(im, "n_frames", 1), im.convert("RGB").getpixel((5, 5)))
)",
                                              {extracted.string()});
      EXPECT_EQ(checked.out, "WEBP 40 30 1 (10, 200, 40)\n") << checked.err;
    } else {
      for (const auto& path : probed) EXPECT_EQ(heard.count(path), 1u) << path;
      for (const auto& path : probed6) EXPECT_EQ(heard6.count(path), 1u) << path;
      EXPECT_EQ(heard.count(redirect_path), 1u);
      EXPECT_EQ(heard.count("/refused"), 1u);
    }
  }
}

// The client itself, copied with what it loads beside it: a start page changed by one byte is refused with
// the digests in the log, and the window never shows the page (its marker colour stays off the screen).
TEST_F(Resources_Webkit, TheClientRefusesAChangedStartPage) {
  const fs::path bin = VELMORA_PROGRAM_BIN_DIR;
  velmora_test::Temp_Dir copy;
  link_or_copy(bin / "velmora", copy.path() / "velmora");
  link_or_copy(bin / "webkit_extension", copy.path() / "webkit_extension");
  fs::copy(bin / "html", copy.path() / "html", fs::copy_options::recursive);
  const fs::path index = copy.path() / "html" / "client_ui" / "index.html";
  flip_byte(index);
  const std::string listed = ui::UiFileDigests().at("index.html");
  const std::string got = velmora_test::run_process({"sha512sum", index.string()}).out.substr(0, 128);
  ASSERT_NE(listed, got);

  velmora_test::Desktop_Session::Options options;
  options.session_bus = true;
  velmora_test::Desktop_Session desktop(options);
  // No usable keyring: the program stores its settings records' secret at the start, and the keyring daemon
  // the bus would start on demand would hold it with its new-keyring prompt.
  auto keyring = desktop.start_refusing_keyring();
  ASSERT_TRUE(keyring) << "the refusing secret service did not start";
  std::vector<std::string> environment = program_environment();
  environment.push_back("VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-resources-" + std::to_string(getpid()));
  auto velmora = desktop.start({(copy.path() / "velmora").string()}, environment);
  const fs::path logs = desktop.home() / ".cache" / "Velmora" / "Default" / "logs";
  const std::string expected = "File validation failed for index.html, expected " + listed + " got " + got;
  auto refusals = [&] {
    size_t n = 0;
    for (const auto& line : velmora_test::client_log_lines(logs)) n += line.find(expected) != std::string::npos;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (refusals() == 0 && velmora->running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GE(refusals(), 1u) << velmora->err();
  // An intact page draws its marker within moments of its load; for ten seconds the screen shows none of it.
  velmora_test::Screenshot shot;
  size_t most_marker = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shot = velmora_test::take_screenshot(desktop.display());
    most_marker = std::max(most_marker, shot.count(0x2f6fdf));
  }
  const fs::path path = velmora_test::test_output_dir() / "resources_changed_start_page.png";
  EXPECT_TRUE(shot.save_png(path));
  std::printf("screenshot: %s\n", path.c_str());
  EXPECT_FALSE(shot.empty());
  EXPECT_LT(most_marker, 1000u);
  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(std::chrono::seconds(30)), 0) << velmora->err();
}

}  // namespace
