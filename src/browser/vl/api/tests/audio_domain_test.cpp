// The audio domain object: the volume modifiers loaded from and saved to "settings.db" (written and read
// back by the sqlite3 program), the power meter stopped at shutdown, and the capture, preprocessor and
// playback methods through the voice library, on a private sound server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/vl_binding_browser_audio.h"
#include "binding/mock/recording_frame.h"
#include "pulse_daemon.h"
#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "scoped_environment.h"

namespace {

using namespace com::velmora::client::ui;
using velmora_binding_test::Recording_Frame;
namespace cef = com::velmora::cef;

// Makes an SQL text literal by doubling each single quote: it's becomes 'it''s'. Without that, a
// quote in a key or value would end the literal early.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The "json_blobs" store of a settings.db, kept by the sqlite3 program.
class Cli_Json_Blobs : public I_Json_Blob_Owner {
 public:
  // The table is made if it is absent, so an existing file can be opened too. The UNIQUE key is
  // what lets store() replace a row and not add a second one.
  explicit Cli_Json_Blobs(std::filesystem::path db) : m_db(std::move(db)) {
    sql("CREATE TABLE IF NOT EXISTS json_blobs (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,value varchar);");
  }
  // Each call runs its own process and feeds the statements through standard input. A failing exit
  // is reported with the program's error text, but the output is still returned.
  std::string sql(const std::string& statements) const {
    auto r = velmora_test::run_process({"sqlite3", "-batch", m_db.string()}, statements);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Drops just the one newline that the program puts after its output, so line breaks within a
    // value survive.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  void store(const std::string& key, const std::string& text) const {
    sql("INSERT OR REPLACE INTO json_blobs VALUES (strftime('%s','now'), " + quoted(key) + ", " + quoted(text) + ");");
  }
  std::string stored(const std::string& key) const {
    // Tells three cases apart: a missing row gives empty text, an SQL NULL gives <NULL>, and a
    // saved JSON null gives the four letters null.
    return sql("SELECT coalesce(value, '<NULL>') FROM json_blobs WHERE key = " + quoted(key) + ";");
  }

  std::optional<std::string> readJsonBlob(const std::string& store, const std::string& key) override {
    EXPECT_EQ(store, "json_blobs");
    const std::string text = stored(key);
    // Empty output stands for a missing row, so a stored empty text would read as absent too.
    if (text.empty()) return std::nullopt;
    return text;
  }
  void saveJsonBlob(const std::string& key, const std::string& text) override {
    store(key, text);
    ++saves;
  }
  int saves = 0;

 private:
  std::filesystem::path m_db;
};

// The audio domain with a hand on its volume modifiers and power meter, as the audio API has.
class Audio : public VLBindingBrowserAudio {
 public:
  using VLBindingBrowserAudio::VLBindingBrowserAudio;
  // Goes through the inherited change method, so it counts as a change for the save. The volume is
  // a double: -6 for "uid=" is saved as {"uid=":{"volume":-6.0}}.
  void setModifier(const std::string& client, double volume) {
    changeVolumeModifiers([&](nlohmann::json& d) { d[client] = {{"volume", volume}}; });
  }
  // A meter thread that only waits for its end, as the meter does with nothing to meter.
  void startMeter() {
    // Raises the count by hand, so that the inherited stop finds a meter in use.
    ++m_meterUsers;
    m_meterThread = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_meterLock);
      // The predicate covers a stop flagged before the thread gets here: it returns at once and
      // does not miss the wake-up. Without a stop the thread would wait forever and the join would
      // hang.
      m_meterWake.wait(lock, [this] { return m_meterStopping; });
    });
  }
};

class AudioDomain : public ::testing::Test {
 protected:
  velmora_test::Temp_Dir dir;
  // Declared after dir because it takes its path from it. It is also destroyed first, before the
  // folder.
  Cli_Json_Blobs blobs{dir.path() / "settings.db"};
};

TEST_F(AudioDomain, StoredModifiersLoadWithTheOlderFormConvertedAndSaveBackCompact) {
  // Covers both forms: bare fractions (0.5, 1.25) become objects with a volume, the object of
  // uidB= stays as it is, and the bare integer 2 is not converted.
  blobs.store("client_volume_modifiers", R"({"uidA=": 0.5, "uidB=": {"volume": 0.7}, "uidC=": 2, "Grüße": 1.25})");
  {
    // The inner scope destroys the object before the store is read, so anything written up to the
    // end of its destructor is in place.
    Audio audio(&blobs);
    EXPECT_EQ(audio.volumeModifiers(), nlohmann::json::parse(
                                           R"({"uidA=": {"volume": 0.5}, "uidB=": {"volume": 0.7}, "uidC=": 2,
                                               "Grüße": {"volume": 1.25}})"));
  }
  // The JSON library keeps object keys in byte order, so "Grüße" comes before the "uid" keys,
  // whatever the order of the input.
  EXPECT_EQ(blobs.stored("client_volume_modifiers"),
            R"({"Grüße":{"volume":1.25},"uidA=":{"volume":0.5},"uidB=":{"volume":0.7},"uidC=":2})");
}

TEST_F(AudioDomain, NothingStoredSavesNullAndAnUnreadableTextIsKeptUnlessChanged) {
  {
    Audio audio(&blobs);
    EXPECT_TRUE(audio.volumeModifiers().is_null());
  }
  EXPECT_EQ(blobs.stored("client_volume_modifiers"), "null");

  // Two of these parse but are no objects, and one does not parse. All three load as null, like a
  // missing row.
  for (const std::string text : {"[1, 2]", "not json at all", "\"text\""}) {
    SCOPED_TRACE(text);
    blobs.store("client_volume_modifiers", text);
    { Audio audio(&blobs); EXPECT_TRUE(audio.volumeModifiers().is_null()); }
    // Here null must not be written back, unlike in the case with no row above, since that would
    // destroy the text.
    EXPECT_EQ(blobs.stored("client_volume_modifiers"), text);   // kept: nothing was changed
    {
      Audio audio(&blobs);
      // A change starts from null and not from the unreadable text, so the new object replaces
      // that text completely.
      audio.setModifier("uid=", -6);
    }
    EXPECT_EQ(blobs.stored("client_volume_modifiers"), R"({"uid=":{"volume":-6.0}})");
  }
}

TEST_F(AudioDomain, ARunningPowerMeterIsStoppedAndJoinedAtShutdown) {
  auto audio = std::make_unique<Audio>(&blobs);
  audio->startMeter();
  audio->stopPowerDbMeterThread();
  audio->stopPowerDbMeterThread();   // nothing left to stop
  // The new object is built before the assignment destroys the old one, whose thread has already
  // been joined.
  audio = std::make_unique<Audio>(&blobs);
  // Destroying a std::thread that is still joinable ends the process, so the destructor has to
  // stop and join this one.
  audio->startMeter();
  audio.reset();   // the destructor stops it too
}

// ---- the six library methods ----

struct Answers {
  cef::Ref_Ptr<Recording_Frame> frame = Recording_Frame::create();
  int32_t next = 0;
  template <class... R>
  Callback<R...> callback() {
    // Each callback takes the next number, so no two answers share an id.
    return Callback<R...>(frame, cef::Process_Id::Renderer, next++);
  }
  // The last answer's values after the flag, as text.
  std::string last() const {
    // Reads the newest message, so the method under test must have answered before it returned.
    // With nothing sent yet, back() would have no element to give.
    auto a = frame->sent().back()->argument_list();
    std::string out = std::to_string(a->get_int(2));
    if (a->size() > 3) {
      // Floats arrive as doubles and are printed with six decimals: code 0 with -6 gives "0
      // -6.000000". Text is put in quotes, so an empty value stays visible.
      if (a->kind(3) == cef::Value_Kind::Double) {
        out += " " + std::to_string(a->get_double(3));
      } else {
        out += " \"" + a->get_string(3) + "\"";
      }
    }
    return out;
  }
};

// The order fixes the indices the test uses: 0 activates capture, 1 to 3 use the preprocessor, 4
// and 5 the playback side.
void callAll(Audio& audio, Answers& a, uint64_t connection, std::vector<std::string>& out) {
  audio.activateCaptureDevice(connection, a.callback<uint32_t>());
  out.push_back(a.last());
  audio.getPreProcessorInfoValue(connection, "decibel_last_period", a.callback<uint32_t, float>());
  out.push_back(a.last());
  audio.getPreProcessorConfigValue(connection, "vad", a.callback<uint32_t, std::string>());
  out.push_back(a.last());
  audio.setPreProcessorConfigValue(connection, "vad", "true", a.callback<uint32_t>());
  out.push_back(a.last());
  audio.getPlaybackConfigValue(connection, "volume_modifier", a.callback<uint32_t, float>());
  out.push_back(a.last());
  audio.setPlaybackConfigValue(connection, "volume_modifier", "-6", a.callback<uint32_t>());
  out.push_back(a.last());
}

TEST_F(AudioDomain, LibraryMethodsBeforeInitialisationForAnUnknownConnectionAndWithoutDevices) {
  Audio audio(&blobs);
  Answers a;
  std::vector<std::string> before;
  // The library is not initialised yet, so each call answers 1801. A getter that fails still sends
  // its second value, 0 or empty text.
  callAll(audio, a, 1, before);
  EXPECT_EQ(before, (std::vector<std::string>{"1801", "1801 0.000000", "1801 \"\"", "1801", "1801 0.000000", "1801"}));

  velmora_test::Temp_Dir resources;
  ClientUIFunctions functions{};
  ClientUIFunctionsRare rare{};
  ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, resources.path().c_str()), 0u);
  std::vector<std::string> unknown;
  // No connection 77 has been created, so the same calls now answer 1799.
  callAll(audio, a, 77, unknown);
  EXPECT_EQ(unknown, (std::vector<std::string>{"1799", "1799 0.000000", "1799 \"\"", "1799", "1799 0.000000", "1799"}));

  uint64_t connection = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
  std::vector<std::string> bare;
  // The connection exists but has no device open. The preprocessor calls now answer 2304 and the
  // playback calls 2309.
  callAll(audio, a, connection, bare);
  EXPECT_EQ(bare[1], "2304 0.000000");
  EXPECT_EQ(bare[2], "2304 \"\"");
  EXPECT_EQ(bare[3], "2304");
  EXPECT_EQ(bare[4], "2309 0.000000");
  EXPECT_EQ(bare[5], "2309");
  // The connection goes before the library that owns it is shut down.
  vl3client_destroyServerConnectionHandler(connection);
  vl3client_destroyClientLib();
}

TEST_F(AudioDomain, PreprocessorAndPlaybackValuesOnAPrivateSoundServer) {
  if (!velmora_test::pulse_tools_available()) GTEST_SKIP() << "pulseaudio or its clients are not installed";
  const auto fifo = dir.path() / "mic.fifo";
  velmora_test::Pulse_Daemon daemon({"module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" + fifo.string()});
  // Must come before the library is initialised, so that it connects to the private server and not
  // to the user's own.
  for (const std::string& assignment : daemon.client_env()) {
    // Splits at the first equals sign, so a value that contains another one stays whole.
    const size_t eq = assignment.find('=');
    velmora_test::set_environment_variable(assignment.substr(0, eq), assignment.substr(eq + 1));
  }
  velmora_test::Temp_Dir resources;
  ClientUIFunctions functions{};
  ClientUIFunctionsRare rare{};
  ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, resources.path().c_str()), 0u);
  uint64_t connection = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
  ASSERT_EQ(vl3client_openCaptureDevice(connection, "PulseAudio", "mic"), 0u);
  // The sink "spk" is not among the modules listed above; it comes with the daemon helper.
  ASSERT_EQ(vl3client_openPlaybackDevice(connection, "PulseAudio", "spk"), 0u);
  {
    // Each value is set and then read back, so the reply shows what the library holds and not just
    // that it accepted the call.
    Audio audio(&blobs);
    Answers a;
    audio.setPreProcessorConfigValue(connection, "vad", "true", a.callback<uint32_t>());
    EXPECT_EQ(a.last(), "0");
    audio.getPreProcessorConfigValue(connection, "vad", a.callback<uint32_t, std::string>());
    EXPECT_EQ(a.last(), "0 \"true\"");
    audio.setPlaybackConfigValue(connection, "volume_modifier", "-6", a.callback<uint32_t>());
    EXPECT_EQ(a.last(), "0");
    audio.getPlaybackConfigValue(connection, "volume_modifier", a.callback<uint32_t, float>());
    EXPECT_EQ(a.last(), "0 -6.000000");
    // An identifier with an embedded NUL reaches the library cut there.
    audio.getPreProcessorConfigValue(connection, std::string("vad\0junk", 8), a.callback<uint32_t, std::string>());
    EXPECT_EQ(a.last(), "0 \"true\"");
  }
  // Undoes the set-up in reverse: devices first, then the connection, then the library.
  vl3client_closeCaptureDevice(connection);
  vl3client_closePlaybackDevice(connection);
  vl3client_destroyServerConnectionHandler(connection);
  vl3client_destroyClientLib();
  // The environment belongs to the whole process, so later tests would otherwise look for a server
  // that is gone.
  unsetenv("PULSE_SERVER");
  unsetenv("PULSE_CLIENTCONFIG");
}

}  // namespace
