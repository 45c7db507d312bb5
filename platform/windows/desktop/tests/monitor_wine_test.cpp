// The Windows power and network monitors under Wine, through the cross-built scenario host: the system's
// messages sent to the hidden window (on a private X server, which Wine needs for windows) and the signals they
// raise (a closed window ending the loop at once), the failure without a display, and the network list Wine provides with the sink's answers and the settling decision on the host's own
// clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_session.h"
#include "desktop_wine_fixture.h"
#include "test_tools.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Wine_Program;

class MonitorWine : public velmora_test::Desktop_Host_Test {
protected:
    MonitorWine() : Desktop_Host_Test("monitor_test_host.exe") {}

    // The scenario's lines, each as "<tag>\t<value>", after it ended by itself with code 0.
    std::vector<std::string> run(const std::string& scenario, const std::vector<std::string>& env = {})
    {
        Wine_Program p(host_path(), {scenario}, env);
        EXPECT_EQ(p.finish(120s), 0) << p.output() << p.errors();
        return p.lines();
    }
    static std::vector<std::string> tagged(const std::vector<std::string>& lines, const std::string& tag)
    {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.rfind(tag + "\t", 0) == 0) out.push_back(line.substr(tag.size() + 1));
        return out;
    }
    static std::string first(const std::vector<std::string>& lines, const std::string& tag)
    {
        const auto values = tagged(lines, tag);
        return values.empty() ? "<missing>" : values.front();
    }
};

// Each message the host sends, followed by the signal it raised, if any.
std::vector<std::string> posts_and_signals(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.rfind("post\t", 0) == 0 || line.rfind("signal\t", 0) == 0) out.push_back(line);
    return out;
}

TEST_F(MonitorWine, PowerAndSessionMessagesRaiseOnlyTheirSignals)
{
    velmora_test::end_wine_session();  // the prefix's desktop starts anew, on this display
    velmora_test::Desktop_Session desktop({.display = true, .window_manager = false});
    for (const std::string scenario : {"power", "power-close"}) {
        const auto lines = run(scenario, {"DISPLAY=" + desktop.display()});
        ASSERT_EQ(first(lines, "running"), "1") << scenario;
        EXPECT_EQ(posts_and_signals(lines),
                  (std::vector<std::string>{
                      "post\tsuspend", "signal\tsuspend", "post\tresume-suspend", "post\tresume-automatic",
                      "signal\tresume", "post\tpower-status", "post\tend-false", "post\tend-true",
                      "signal\tsession_end", "post\tlock-other", "post\tlock", "signal\tlock", "post\tlogon",
                      "post\tunlock", "signal\tunlock"}))
            << scenario;
        EXPECT_EQ(first(lines, "query-end-session"), "1");
        EXPECT_EQ(first(lines, "running-after-stop"), "0");
        // The loop wakes at least every 100 ms to see the request.
        EXPECT_LT(std::stoi(first(lines, "stop-ms")), 1000) << scenario;
        EXPECT_TRUE(tagged(lines, "log").empty()) << scenario;
        // A window closed under the monitor ends its loop at once, not at the next stop.
        if (scenario == "power-close") {
            EXPECT_EQ(first(lines, "running-after-close"), "0");
        }
    }
}

TEST_F(MonitorWine, WithoutAWindowTheFailureIsLoggedAndStopStillEnds)
{
    // No X server: Wine can make no window, so the monitor logs it and never runs.
    Wine_Program p(host_path(), {"power"}, {"DISPLAY="});
    EXPECT_EQ(p.finish(120s), 1);
    EXPECT_EQ(first(p.lines(), "running"), "0");
    EXPECT_EQ(tagged(p.lines(), "log"), (std::vector<std::string>{"error\tFailed to create window"}));
}

TEST_F(MonitorWine, NetworkListSinkAndOneReadingAfterABurst)
{
    const auto lines = run("network");
    const auto logs = tagged(lines, "log");
    const int connections = std::stoi(first(lines, "connections"));
    // One "+++" line for each connection Wine lists, then the subscription once although started twice.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.find("\t+++ name=") != std::string::npos; }),
              connections);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "info\t*** Listening to network connectivity changes now ***"), 1);
    EXPECT_EQ(first(lines, "running"), "1");
    EXPECT_EQ(first(lines, "qi-null"), std::to_string(static_cast<int32_t>(0x80070057)));  // E_INVALIDARG
    EXPECT_EQ(first(lines, "qi-events"), "0");
    EXPECT_EQ(first(lines, "qi-other"), std::to_string(static_cast<int32_t>(0x80004002)));   // E_NOINTERFACE
    EXPECT_EQ(first(lines, "property-changed"), std::to_string(static_cast<int32_t>(0x80004001)));  // E_NOTIMPL
    EXPECT_EQ(first(lines, "running-after-stop"), "0");

    // Nothing at all between the unknown connection's event and the next line.
    const auto unknown = std::find(lines.begin(), lines.end(), "after-unknown\t-");
    ASSERT_NE(unknown, lines.end());
    EXPECT_EQ(std::prev(unknown)->rfind("property-changed\t", 0), 0u) << *std::prev(unknown);
    if (connections == 0) GTEST_SKIP() << "Wine lists no network connection here";
    // Two events a second apart: the wait starts again at the second, and the one reading comes at 4 s.
    EXPECT_EQ(tagged(lines, "timer"), (std::vector<std::string>{"start 0 3000", "start 1000 4000", "due 4000"}));
    const std::string id = first(lines, "id");
    EXPECT_EQ(id.size(), 38u);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) {
                  return l.rfind("info\tConnectivity changed: adapter=", 0) == 0 && l.find(" id=" + id + " ") != std::string::npos;
              }),
              2);
    // Wine's connectivity does not change between the readings: no signal.
    EXPECT_TRUE(tagged(lines, "signal").empty());
}

}  // namespace
