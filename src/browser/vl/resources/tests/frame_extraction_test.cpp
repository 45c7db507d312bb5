// Frame extraction on the fake engine's scripted network: which URL is fetched, what each kind of picture is
// answered with, the two frame caches, refusals and failures, and the headers of a frame answer.
#include <webp/decode.h>

#include "resource_test_support.h"
#include "resources/frame_extraction.h"
#include "voice_bridge/md5_hex.h"

namespace {

using namespace velmora_resources_test;
using ui::FrameExtractionResourceHandler;

// Loads picture addresses marked with vl-frame=1 and checks whether a WebP frame or the fetched
// bytes come back. The client hook in SetUp hands marked requests to the frame handler, which
// removes the marker, fetches the plain URL and picks the answer from the data. A finished frame
// goes into the memory cache and into a file below "images". Tests tell these sources apart by
// changing the script with unserve(), emptying memory with restart_memory() and setting the file's
// time. Scripts must therefore name the plain URL and loads the marked one.
TEST(Frame_Marker, OnlyTheFirstWholeMarkerParameterIsRemoved) {
  // Removing the marker also removes one separator: "?vl-frame=1&x=1" keeps its "?" and loses the
  // "&". A longer value such as "vl-frame=10", a longer name such as "xvl-frame=1", and text
  // without a "?" stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/a.gif?vl-frame=1", "https://h/a.gif"},
      {"https://h/a.gif?x=1&vl-frame=1", "https://h/a.gif?x=1"},
      {"https://h/a.gif?vl-frame=1&x=1", "https://h/a.gif?x=1"},
      {"https://h/a.gif?x=1&vl-frame=1&y=2", "https://h/a.gif?x=1&y=2"},
      {"https://h/a.gif?vl-frame=1&vl-frame=1", "https://h/a.gif?vl-frame=1"},
      {"https://h/a.gif?vl-frame=1#top", "https://h/a.gif#top"},
      {"https://h/a.gif?vl-frame=10", "https://h/a.gif?vl-frame=10"},
      {"https://h/a.gif?xvl-frame=1", "https://h/a.gif?xvl-frame=1"},
      {"vl-frame=1", "vl-frame=1"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(FrameExtractionResourceHandler::RemoveFrameMarker(in), out) << in;
}

class Frame_Extraction : public Resources_Test {
 protected:
  void SetUp() override {
    // The base set-up runs first because the hook below is stored in the client.
    Resources_Test::SetUp();
    ASSERT_FALSE(image_fixtures().empty()) << "the fixtures could not be made";
    client->on_resource = [](cef::Ref_Ptr<cef::Request> r, bool&) -> cef::Ref_Ptr<cef::Resource_Request_Handler> {
      // Without the marker the request gets no handler of its own.
      if (r->url().find("vl-frame=1") == std::string::npos) return nullptr;
      return cef::make_ref<ui::FrameExtractionResourceRequestHandler>();
    };
  }
  static std::string fixture(const std::string& name) { return read_file(image_fixtures() / name); }

  // The fake network answers `url` with the bytes in pieces of `piece`.
  void serve(const std::string& url, const std::string& bytes, const std::string& mime, size_t piece = 1000,
             int error = cef::Error_None, cef::Header_Map headers = {}) {
    cef::fake::Scripted_Response response;
    response.mime_type = mime;
    response.headers = std::move(headers);
    // 2500 bytes in pieces of 1000 are scripted as 1000, 1000 and 500. The piece size must be
    // above 0 or the loop would not advance; empty bytes give no chunk at all.
    for (size_t at = 0; at < bytes.size(); at += piece) response.chunks.push_back(bytes.substr(at, piece));
    response.error = error;
    engine->script_response(url, response);
  }
  void unserve(const std::string& url) {
    // Scripts the URL anew instead of removing it. A test that still gets its frame afterwards
    // proves that no download was used, since one would have brought "gone" with status 503.
    cef::fake::Scripted_Response gone;
    gone.status = 503;
    gone.mime_type = "text/plain";
    gone.chunks = {"gone"};
    engine->script_response(url, gone);
  }
  fs::path frame_file(const std::string& url) {
    // Expects the URL without the marker; the marked address would give another MD5 and so another
    // file name.
    return environment->cache_directory() / "images" / ui::clientlib::Md5Hex(url);
  }
  // A fresh asset cache, as after a restart.
  void restart_memory() { environment->cache = std::make_shared<ui::AssetCache>(); }

};

bool IsLosslessWebp(const std::string& bytes, int width, int height) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK) {
    return false;
  }
  // Format 2 is WebP's value for lossless. The frame must also be a still image, as an animated
  // WebP of the same size would not do.
  return features.format == 2 && features.width == width && features.height == height && !features.has_animation;
}

TEST_F(Frame_Extraction, AnimatedPicturesAreAnsweredWithTheirFirstFrame) {
  const std::pair<const char*, const char*> animated[] = {
      {"anim320.gif", "image/gif"}, {"anim320.png", "image/png"}, {"anim320.webp", "image/webp"}};
  for (auto [name, mime] : animated) {
    SCOPED_TRACE(name);
    const std::string url = std::string("https://images.example/") + name;
    serve(url, fixture(name), mime);
    auto r = load(url + "?vl-frame=1");
    EXPECT_EQ(r.status, cef::URL_Request_Status::Success);
    EXPECT_EQ(r.mime_type, "image/webp");
    EXPECT_TRUE(r.client_handler);
    EXPECT_TRUE(IsLosslessWebp(r.body, 320, 320));
    // The file holds exactly the bytes of the answer, with nothing added around them.
    EXPECT_EQ(read_file(frame_file(url)), r.body);
    // Again: from memory, without a download.
    unserve(url);
    auto again = load(url + "?vl-frame=1");
    EXPECT_EQ(again.http_status, 200);
    EXPECT_EQ(again.body, r.body);
    // An answer from the cache states its own length, while a freshly converted one carries no
    // Content-Length, as the header test below shows.
    EXPECT_EQ(again.headers.find("Content-Length")->second, std::to_string(r.body.size()));
  }
}

TEST_F(Frame_Extraction, FramesOfTheLastFiveDaysComeFromTheirFile) {
  // The query makes the request and the memory key differ: the load asks for
  // "a.gif?x=1&vl-frame=1", but the frame is kept under "a.gif?x=1?vl-frame=1".
  const std::string url = "https://images.example/a.gif?x=1";
  serve(url, fixture("anim320.gif"), "image/gif");
  const std::string frame = load("https://images.example/a.gif?x=1&vl-frame=1").body;
  ASSERT_FALSE(frame.empty());
  // The memory key is the fetched URL with the marker appended; the file is named by the URL alone.
  EXPECT_TRUE(environment->cache->Get(url + "?vl-frame=1"));
  EXPECT_EQ(read_file(frame_file(url)), frame);

  unserve(url);
  // Without this the frame would come from memory and the age of the file would not be tested.
  restart_memory();
  auto four_days = fs::file_time_type::clock::now() - std::chrono::hours(24 * 4);
  fs::last_write_time(frame_file(url), four_days);
  EXPECT_EQ(load(url + "&vl-frame=1").body, frame);
  // The limit is three days ago, so a file left with its old time fails, while small rounding of
  // file times does no harm.
  EXPECT_GT(fs::last_write_time(frame_file(url)), four_days + std::chrono::hours(24));   // its use renewed it

  // Needed again, because the load just above may have put the frame back into memory.
  restart_memory();
  fs::last_write_time(frame_file(url), fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
  // The new picture is 8 x 8 and the stored frame 320 x 320, so the size tells whether the
  // six-day-old file was used.
  serve(url, fixture("apng.png"), "image/png");   // what the server holds now
  auto stale = load(url + "&vl-frame=1");
  EXPECT_TRUE(IsLosslessWebp(stale.body, 8, 8));   // downloaded again
  // The outdated file is replaced, not merely skipped.
  EXPECT_EQ(read_file(frame_file(url)), stale.body);
}

TEST_F(Frame_Extraction, StillPicturesPassThroughByteForByte) {
  const std::pair<const char*, const char*> still[] = {{"frame0.png", "image/png"},
                                                       {"still.jpg", "image/jpeg"},
                                                       {"still.bmp", "image/bmp"},
                                                       {"still.tiff", "image/tiff"},
                                                       {"still.webp", "image/webp"},
                                                       {"apng_actl_after.png", "image/png"}};
  for (auto [name, mime] : still) {
    SCOPED_TRACE(name);
    const std::string url = std::string("https://images.example/") + name;
    const std::string bytes = fixture(name);
    // With pieces of 7 the first bytes of the picture are spread over several reads. Whatever is
    // held back until the kind is known must still come out first and in order, or the bodies
    // would differ.
    for (size_t piece : {size_t(7), size_t(4096)}) {
      serve(url, bytes, mime, piece);
      auto r = load(url + "?vl-frame=1");
      EXPECT_EQ(r.status, cef::URL_Request_Status::Success);
      EXPECT_EQ(r.mime_type, mime);
      EXPECT_EQ(r.body, bytes);
    }
    // A still picture leaves no frame file, so the second round of the loop has to fetch it again.
    EXPECT_FALSE(fs::exists(frame_file(url)));
  }
  // An animated PNG is converted, whatever its fetched type says.
  serve("https://images.example/apng.png", fixture("apng.png"), "image/png", 7);
  auto apng = load("https://images.example/apng.png?vl-frame=1");
  EXPECT_EQ(apng.mime_type, "image/webp");
  EXPECT_TRUE(IsLosslessWebp(apng.body, 8, 8));
}

TEST_F(Frame_Extraction, DataThatIsNoPictureIsRefused) {
  const std::string url = "https://images.example/error.gif";
  serve(url, "<!DOCTYPE html><html><body>Not found</body></html>", "text/html", 20);
  auto r = load(url + "?vl-frame=1");
  EXPECT_EQ(r.status, cef::URL_Request_Status::Success);
  // Refused data ends as a successful answer with an empty body that keeps the fetched type, not
  // as a failed request.
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.mime_type, "text/html");
  // The message appears exactly once although the data came in several pieces, and it names the
  // URL without the marker.
  EXPECT_EQ(environment->sink->matching("Image invalid"), std::vector<std::string>{"error Image invalid: " + url});
  // Fewer than 16 bytes: the answer still ends.
  serve("https://images.example/tiny", "GIF89a", "image/gif");
  auto tiny = load("https://images.example/tiny?vl-frame=1");
  EXPECT_EQ(tiny.status, cef::URL_Request_Status::Success);
  EXPECT_EQ(tiny.body, "");
}

TEST_F(Frame_Extraction, AFailedDownloadFailsTheAnswerAndCachesNothing) {
  const std::string gif = fixture("anim320.gif");
  const std::string url = "https://images.example/broken.gif";
  // 800 bytes in two pieces, scripted together with a connection error.
  serve(url, gif.substr(0, 800), "image/gif", 400, cef::Error_Connection_Refused);
  auto r = load(url + "?vl-frame=1");
  EXPECT_EQ(r.status, cef::URL_Request_Status::Failed);
  // Both caches are checked: a broken result kept in either would answer later requests even after
  // the server recovered.
  EXPECT_FALSE(environment->cache->Get(url + "?vl-frame=1"));
  EXPECT_FALSE(fs::exists(frame_file(url)));
  const std::string still = fixture("still.jpg");
  // A still picture is passed through rather than converted, and there too the error must reach
  // the caller instead of ending as a short picture.
  serve("https://images.example/broken.jpg", still.substr(0, 300), "image/jpeg", 100, cef::Error_Connection_Refused);
  EXPECT_EQ(load("https://images.example/broken.jpg?vl-frame=1").status, cef::URL_Request_Status::Failed);
  // A download that ends before the first image did: an empty frame answer, cached nowhere.
  serve(url, gif.substr(0, 800), "image/gif", 400);
  auto cut = load(url + "?vl-frame=1");
  EXPECT_EQ(cut.status, cef::URL_Request_Status::Success);
  EXPECT_EQ(cut.body, "");
  EXPECT_FALSE(environment->cache->Get(url + "?vl-frame=1"));
  EXPECT_FALSE(fs::exists(frame_file(url)));
}

TEST_F(Frame_Extraction, AFrameAnswerKeepsNoHeaderOfTheFetchedBody) {
  const std::string url = "https://images.example/headers.gif";
  // Four of these headers describe the GIF's own bytes and would be false for the WebP frame,
  // which has another length and type. Cache-Control does not describe the body and must survive.
  cef::Header_Map headers{{"Content-Length", "4760"}, {"Content-Type", "image/gif"}, {"Content-Encoding", "identity"},
                          {"Content-Range", "bytes 0-4759/4760"}, {"Cache-Control", "max-age=60"}};
  serve(url, fixture("anim320.gif"), "image/gif", 1000, cef::Error_None, headers);
  auto r = load(url + "?vl-frame=1");
  EXPECT_EQ(r.mime_type, "image/webp");
  for (const char* gone : {"Content-Length", "Content-Type", "Content-Encoding", "Content-Range"}) {
    EXPECT_EQ(r.headers.count(gone), 0u) << gone;
  }
  EXPECT_EQ(r.headers.find("Cache-Control")->second, "max-age=60");
}

TEST_F(Frame_Extraction, PastSixteenMebibytesWithoutAFrameTheBytesPassThrough) {
  // A GIF whose first image never begins: one comment extension of endless sub-blocks.
  std::string gif = fixture("gif_offset.gif").substr(0, 13);
  // These two bytes open the comment. Each block added next takes 256 bytes, a length byte of 255
  // and its data, and no empty block ends the comment. The loop stops at 17 MiB + 15 bytes, safely
  // past the limit.
  gif += "\x21\xfe";
  while (gif.size() < 17 * 1024 * 1024) gif += '\xff' + std::string(255, 'c');
  // Arrives as 17 full pieces and a last one of 15 bytes, so the limit is crossed while the
  // download is still running.
  serve("https://images.example/endless.gif", gif, "image/gif", 1024 * 1024);
  auto r = load("https://images.example/endless.gif?vl-frame=1");
  EXPECT_EQ(r.status, cef::URL_Request_Status::Success);
  EXPECT_EQ(r.body.size(), gif.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two bodies of 17 MiB.
  EXPECT_TRUE(r.body == gif);
}

TEST_F(Frame_Extraction, CancelledWhileTheDownloadRuns) {
  const std::string url = "https://images.example/slow.gif";
  // One byte a piece gives the download a great many steps, so it is far from its end when the
  // cancel comes.
  serve(url, fixture("anim320.gif"), "image/gif", 1);
  auto r = cef::Request::create();
  r->set_url(url + "?vl-frame=1");
  auto pending = engine->load(frame, r);
  pending->cancel();
  // The cancelled request must still reach its end; a load left hanging would fail here.
  ASSERT_TRUE(wait([&] { return pending->done(); }));
  EXPECT_EQ(pending->result().status, cef::URL_Request_Status::Canceled);
  // A handler that is let go without being asked anything stops its download too.
  auto handler = FrameExtractionResourceHandler::Create(frame, r);
  handler->cancel();
  // Runs the work still queued after the cancel, so a late callback to the cancelled handler would
  // happen inside this test.
  cef::fake::Fake_Engine::run_pending();
}

}  // namespace
