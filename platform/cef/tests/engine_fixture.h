// Test scaffolding: a log recorder, and a fixture that runs the layer on the fake engine for one test
// (installed, initialised on the main thread, shut down and removed afterwards).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cef/fake/fake_engine.h"
#include "cef/log.h"
#include "cef/process.h"

namespace velmora_cef_test {

using namespace com::velmora::cef;
using namespace com::velmora::cef::fake;

// Keeps every entry of the layer's log while it lives.
class Log_Recorder {
public:
    Log_Recorder() {
        set_log_hook([this](Log_Severity s, std::string_view text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.emplace_back(s, std::string(text));
        });
    }
    ~Log_Recorder() { set_log_hook(nullptr); }
    // Entries of the severity whose text contains `part`.
    int count(Log_Severity s, const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (auto& [sev, text] : m_entries) n += (sev == s && text.find(part) != std::string::npos);
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<Log_Severity, std::string>> m_entries;
};

// An application object with the client's scheme declarations and, when given, a renderer handler.
class Test_App : public App {
public:
    void on_before_command_line_processing(const std::string& type, Ref_Ptr<Command_Line> cl) override {
        cl->append_switch_with_value("autoplay-policy", "no-user-gesture-required");
    }
    void on_register_custom_schemes(Scheme_Registrar& registrar) override {
        uint32_t opts = Scheme_Standard | Scheme_Secure | Scheme_Cors_Enabled | Scheme_Csp_Bypassing | Scheme_Fetch_Enabled;
        registrar.add_custom_scheme("vlui", opts);
        registrar.add_custom_scheme("vlic", opts);
    }
    bool on_already_running_app_relaunch(Ref_Ptr<Command_Line> cl, const std::string& cwd) override {
        relaunch_switch = cl->switch_value("connect");
        relaunch_cwd = cwd;
        return true;
    }
    Ref_Ptr<Render_Process_Handler> get_render_process_handler() override { return renderer; }

    Ref_Ptr<Render_Process_Handler> renderer;
    std::string relaunch_switch;
    std::string relaunch_cwd;
};

class Engine_Test : public ::testing::Test {
protected:
    // The renderer's application object; set before SetUp runs (in the derived constructor) to have one.
    Ref_Ptr<Test_App> renderer_app;
    Fake_Config config;

    void SetUp() override {
        engine = Fake_Engine::install(config);
        app = make_ref<Test_App>();
        auto r = renderer_app;
        set_renderer_app_factory([r]() -> Ref_Ptr<App> { return r; });
        Settings settings;
        settings.no_sandbox = true;
        ASSERT_EQ(initialize(Main_Args({"velmora", "--cpa=Test"}), settings, app), Init_Result::Started);
    }

    void TearDown() override {
        shutdown();
        set_renderer_app_factory(nullptr);
        set_engine(nullptr);
        engine.reset();
    }

    static bool wait(const std::function<bool()>& done) { return Fake_Engine::run_until(done); }

    std::shared_ptr<Fake_Engine> engine;
    Ref_Ptr<Test_App> app;
};

}  // namespace velmora_cef_test
