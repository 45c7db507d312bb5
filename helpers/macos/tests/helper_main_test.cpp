// The macOS helper entry: the application object each subprocess kind gets, the order in which the set-up
// is released, the exit code and message of each failed set-up step (over recording platform steps), and
// the bundle steps opening their libraries relative to the helper's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_platform.h"
#include "helper_main.h"
#include "renderer/client_app_renderer.h"
#include "shell/client_app_browser.h"
#include "test_tools.h"

namespace {

using namespace com::velmora;
using namespace com::velmora::helper;

// Platform steps that record what the entry did with them.
class Recording_Platform {
 public:
  class Step : public Platform_Resource {
   public:
    Step(std::vector<std::string>& events, std::string name) : m_events(events), m_name(std::move(name)) {}
    ~Step() override { m_events.push_back(m_name + " released"); }

   private:
    std::vector<std::string>& m_events;
    std::string m_name;
  };

  Helper_Platform platform() {
    Helper_Platform p;
    p.start_sandbox = [this](int argc, char** argv) -> std::unique_ptr<Platform_Resource> {
      events.push_back("sandbox " + std::to_string(argc));
      return sandbox_works ? std::make_unique<Step>(events, "sandbox") : nullptr;
    };
    p.load_framework = [this]() -> std::unique_ptr<Platform_Resource> {
      events.push_back("framework");
      return framework_works ? std::make_unique<Step>(events, "framework") : nullptr;
    };
    p.execute_process = [this](const cef::Main_Args& args, cef::Ref_Ptr<cef::App> app) {
      events.push_back("execute");
      arguments = args.argv;
      this->app = app;
      return 42;
    };
    return p;
  }

  std::vector<std::string> events;
  std::vector<std::string> arguments;
  cef::Ref_Ptr<cef::App> app;
  bool sandbox_works = true;
  bool framework_works = true;
};

// Runs the entry over `platform` with `args` as argv; what it wrote to its error stream goes to `errors`.
int call_helper(std::vector<std::string> args, const Helper_Platform& platform, std::string* errors) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  const int code = helper_main(static_cast<int>(args.size()), argv.data(), platform, out);
  if (errors) *errors = out.str();
  return code;
}

int run(Recording_Platform& recording, std::vector<std::string> args, std::string* errors = nullptr) {
  return call_helper(std::move(args), recording.platform(), errors);
}

TEST(MacHelperEntry, EachProcessKindGetsItsApplicationObject) {
  const struct {
    std::vector<std::string> args;
    const char* expected;  // "none", "renderer" or "other"
  } cases[] = {
      {{"Velmora Helper"}, "none"},
      {{"Velmora Helper", "--type=renderer", "--lang=de"}, "renderer"},
      {{"Velmora Helper", "--type=gpu-process"}, "other"},
      {{"Velmora Helper", "--type=utility"}, "other"},
      {{"Velmora Helper", "--type=zygote"}, "other"},  // no zygote kind here
      {{"Velmora Helper", "--type="}, "other"},
  };
  for (const auto& c : cases) {
    Recording_Platform recording;
    EXPECT_EQ(run(recording, c.args), 42) << c.args.back();
    std::string kind = "none";
    if (dynamic_cast<client::ui::ClientAppRenderer*>(recording.app.get())) kind = "renderer";
    if (dynamic_cast<client::ui::ClientAppOther*>(recording.app.get())) kind = "other";
    EXPECT_EQ(kind, c.expected) << c.args.back();
    EXPECT_EQ(recording.arguments, c.args);
  }
}

TEST(MacHelperEntry, SetUpIsReleasedInReverseOrderAfterTheProcessEntry) {
  Recording_Platform recording;
  ASSERT_EQ(run(recording, {"Velmora Helper", "--type=renderer"}), 42);
  EXPECT_EQ(recording.events, (std::vector<std::string>{"sandbox 2", "framework", "execute", "framework released",
                                                        "sandbox released"}));
  // The entry kept no reference of its own to the application object.
  EXPECT_TRUE(recording.app->has_one_ref());
}

TEST(MacHelperEntry, FailedSetUpStepsEndWithCodeOneAndTheirMessage) {
  Recording_Platform no_sandbox;
  no_sandbox.sandbox_works = false;
  std::string errors;
  EXPECT_EQ(run(no_sandbox, {"Velmora Helper", "--type=renderer"}, &errors), 1);
  EXPECT_EQ(errors, "Failed to initialize CEF sandbox!\n");
  EXPECT_EQ(no_sandbox.events, (std::vector<std::string>{"sandbox 2"}));

  Recording_Platform no_framework;
  no_framework.framework_works = false;
  EXPECT_EQ(run(no_framework, {"Velmora Helper"}, &errors), 1);
  EXPECT_EQ(errors, "Failed to load CEF framework library!\n");
  EXPECT_EQ(no_framework.events, (std::vector<std::string>{"sandbox 1", "framework", "sandbox released"}));
}

// A bundle below a temporary folder: the helper three levels below the frameworks folder.
class MacHelperBundle : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(m_helper); }
  void put(const std::filesystem::path& relative) {
    const auto target = m_frameworks / "Chromium Embedded Framework.framework" / relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(STUB_SANDBOX, target);
  }
  int run_helper(const std::vector<std::string>& args, std::string& errors) {
    return call_helper(args, BundlePlatform(m_helper), &errors);
  }

  velmora_test::Temp_Dir m_dir;
  std::filesystem::path m_frameworks = m_dir.path() / "Contents" / "Frameworks";
  std::filesystem::path m_helper = m_frameworks / "Velmora Helper.app" / "Contents" / "MacOS";
};

TEST_F(MacHelperBundle, LibrariesAreFoundRelativeToTheHelper) {
  std::string errors;
  // Moved out of its place in the bundle: nothing to open.
  EXPECT_EQ(run_helper({"Velmora Helper", "--type=gpu-process"}, errors), 1);
  EXPECT_EQ(errors, "Failed to initialize CEF sandbox!\n");

  put("Libraries/libcef_sandbox.dylib");
  EXPECT_EQ(run_helper({"Velmora Helper", "--type=gpu-process"}, errors), 1);
  EXPECT_EQ(errors, "Failed to load CEF framework library!\n");

  // With both in place the browser layer's entry runs: a subprocess kind it does not start ends with 0.
  put("Chromium Embedded Framework");
  EXPECT_EQ(run_helper({"Velmora Helper", "--type=gpu-process"}, errors), 0);
  EXPECT_EQ(errors, "");
}

}  // namespace
