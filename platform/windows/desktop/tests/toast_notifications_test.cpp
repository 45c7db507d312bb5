// Toast notifications over a recording kit: the set-up and what an incompatible or failed one leaves,
// toasts as the kit gets them, ids from the kit's numbers, replacing and closing by id, the events of a
// toast reaching its callback (not before its id is known), the taskbar flash, and the clear at the end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "windows/desktop/common/toast_notifications.h"

namespace {

using namespace com::velmora::client::ui::notifications;
using Action = Notifications::Notification_Action;
using Dismissal = Toast_Kit::Events::Dismissal;

// Lives in the fixture and not in the kit, because the service owns the kit and destroys it, while
// the tests still read the calls afterwards.
struct Kit_State {
    bool compatible = true;
    bool initializes = true;
    int64_t next = 1;  // the number of the next toast; negative: show fails
    std::vector<std::string> calls;
    std::vector<Toast_Kit::Toast> toasts;
    // Owns the handlers by toast number, so a test can fire a toast's events later, and destroy
    // the handlers by clearing the map.
    std::map<int64_t, std::unique_ptr<Toast_Kit::Events>> events;
    // Numbers of toasts still on show. A number can be hidden once; after that hide_toast answers
    // false for it.
    std::vector<int64_t> hideable;
    // Set while a toast is shown: runs before show_toast returns, as a fast system's event may.
    std::function<void(Toast_Kit::Events&)> during_show;
};

class Recording_Kit : public Toast_Kit {
public:
    explicit Recording_Kit(Kit_State& state) : m_state(state) {}
    bool compatible() override { m_state.calls.push_back("compatible"); return m_state.compatible; }
    void set_app_name(const std::string& name) override { m_state.calls.push_back("name " + name); }
    void set_app_user_model_id(const std::string& company, const std::string& product, const std::string& sub,
                               const std::string& version) override
    {
        m_state.calls.push_back("aumi " + company + "." + product + "." + sub + "." + version);
    }
    bool initialize() override { m_state.calls.push_back("initialize"); return m_state.initializes; }
    int64_t show_toast(const Toast& toast, std::unique_ptr<Events> events) override
    {
        m_state.calls.push_back("show");
        m_state.toasts.push_back(toast);
        // Must run before the move below, which leaves events null, and before the number is
        // returned, so the handler cannot know its toast's id yet.
        if (m_state.during_show) m_state.during_show(*events);
        const int64_t number = m_state.next;
        // A negative number is a failed show: the handlers are dropped on return, and next stays
        // as it is, so later shows fail too until a test changes it.
        if (number >= 0) {
            m_state.events[number] = std::move(events);
            m_state.hideable.push_back(number);
            ++m_state.next;
        }
        return number;
    }
    bool hide_toast(int64_t number) override
    {
        m_state.calls.push_back("hide " + std::to_string(number));
        // std::erase returns how many entries it removed, so an unknown or already hidden number
        // gives false.
        return std::erase(m_state.hideable, number) > 0;
    }
    void clear() override { m_state.calls.push_back("clear"); }

private:
    Kit_State& m_state;
};

struct Log_Line {
    Toast_Log_Level level;
    std::string text;
    bool operator==(const Log_Line&) const = default;
};

class ToastNotifications : public ::testing::Test {
protected:
    // The service gets its own Recording_Kit, but all kits made here write to the one Kit_State of
    // the fixture. Without an argument the flash has no callbacks.
    std::unique_ptr<Notifications_Windows> make(Taskbar_Flash flash = {})
    {
        return std::make_unique<Notifications_Windows>(
            std::make_unique<Recording_Kit>(kit),
            [this](Toast_Log_Level level, const std::string& text) { log.push_back({level, text}); }, flash);
    }
    Notifications::Action_Callback record()
    {
        return [this](const std::string& id, Action action) { actions.emplace_back(id, action); };
    }
    // Looks for a line with exactly this text anywhere in the log; its level is not compared.
    bool logged(const std::string& text) const
    {
        for (const auto& line : log)
            if (line.text == text) return true;
        return false;
    }
    // The log outlives the kit: the handlers the kit still holds log as they go.
    std::vector<Log_Line> log;
    std::vector<std::pair<std::string, Action>> actions;
    Kit_State kit;
};

TEST_F(ToastNotifications, SetUpNamesTheApplicationAndToastsCarryTheirTexts)
{
    auto service = make();
    EXPECT_TRUE(service->initialized());
    // The whole list is compared, so both names must be set before initialize and nothing else may
    // be called.
    EXPECT_EQ(kit.calls, (std::vector<std::string>{"compatible", "name Velmora",
                                                   "aumi Velmora Systems.Velmora.Velmora Client.0.1", "initialize"}));
    // Ids are the kit's numbers as text, and next starts at 1.
    EXPECT_EQ(service->show("Ann", "hello there", "C:\\a.png", true, "Velmora", record()), "1");
    EXPECT_EQ(service->show("Bob", "hi", "", false, "", record()), "2");
    ASSERT_EQ(kit.toasts.size(), 2u);
    EXPECT_EQ(kit.toasts[0].first_line, "Ann");
    EXPECT_EQ(kit.toasts[0].second_line, "hello there");
    EXPECT_EQ(kit.toasts[0].attribution, "Velmora");
    EXPECT_EQ(kit.toasts[0].image_path, "C:\\a.png");
    EXPECT_TRUE(kit.toasts[0].silent);
    EXPECT_EQ(kit.toasts[1].image_path, "");
    EXPECT_FALSE(kit.toasts[1].silent);
    // The chat text stays out of the log.
    EXPECT_TRUE(logged("Show Windows notification: title=3 bytes message=11 bytes image=C:\\a.png"));
    // The log gives only lengths, 3 bytes for Ann and 11 for hello there; this loop makes sure
    // that no line holds the message itself.
    for (const auto& line : log) EXPECT_EQ(line.text.find("hello"), std::string::npos) << line.text;

    // Makes the kit fail: the caller gets an empty id and the log the kit's number.
    kit.next = -5;
    EXPECT_EQ(service->show("x", "y", "", false, "", record()), "");
    EXPECT_TRUE(logged("Failed to launch toast notification: err=-5"));

    service.reset();
    EXPECT_EQ(kit.calls.back(), "clear");
    EXPECT_TRUE(logged("Notifications_Windows dtor"));
}

TEST_F(ToastNotifications, WithoutSetUpNoToastIsShownButClosingStillAsksTheKit)
{
    for (const bool compatible : {false, true}) {
        // The service of the round before ended with its scope, so no kit refers to the state
        // while it is reset.
        kit = {};
        kit.compatible = compatible;
        // False in both rounds: the first stops at the compatibility check, the second gets past
        // it and fails at initialize, which the two log texts tell apart.
        kit.initializes = false;
        log.clear();
        auto service = make();
        EXPECT_FALSE(service->initialized());
        EXPECT_TRUE(logged(compatible ? "Windows notification system failed to initialize"
                                      : "Notifications not available, your system is not compatible"));
        const size_t lines = log.size();
        EXPECT_EQ(service->show("t", "m", "", false, "", record()), "");
        EXPECT_EQ(log.size(), lines);  // nothing else logged
        // No toast was shown, so number 4 is put in by hand. Updating 9 then fails at hiding,
        // while closing 4 succeeds, which shows that both reach the kit without a set-up.
        kit.hideable = {4};
        EXPECT_EQ(service->update("9", "t", "m", "", false, "", record()), "");
        EXPECT_TRUE(logged("Failed to hide old toast when updating notification"));
        EXPECT_TRUE(service->close("4"));
        EXPECT_TRUE(kit.toasts.empty());
    }
}

TEST_F(ToastNotifications, UpdateReplacesTheOldToastAndCloseTakesOnlyPositiveNumbers)
{
    auto service = make();
    const std::string first = service->show("t", "m", "", false, "", record());
    // Hides toast 1 and shows a new one, which gets its own number: the caller must go on with id
    // 2, as 1 is no longer valid.
    const std::string second = service->update(first, "t2", "m2", "", false, "", record());
    EXPECT_EQ(second, "2");
    EXPECT_EQ(kit.hideable, std::vector<int64_t>{2});
    // An empty id shows like show does; a toast that is already gone cannot be replaced.
    EXPECT_EQ(service->update("", "t3", "m3", "", false, "", record()), "3");
    // Toast 1 went with the first update, so hiding fails and nothing is shown in its place; the
    // count stays at three toasts.
    EXPECT_EQ(service->update(first, "t4", "m4", "", false, "", record()), "");
    EXPECT_EQ(kit.toasts.size(), 3u);
    EXPECT_EQ(log.back(), (Log_Line{Toast_Log_Level::Warning, "Failed to hide old toast when updating notification"}));

    kit.calls.clear();
    // None of these starts with a positive number, so close answers false without asking the kit,
    // as the empty call list shows.
    for (const char* id : {"", "0", "-3", "abc", "x12"}) EXPECT_FALSE(service->close(id)) << id;
    EXPECT_TRUE(kit.calls.empty());
    // Only the leading digits count, so this id closes toast 3. The plain 3 after it still reaches
    // the kit, which answers that the toast is gone.
    EXPECT_TRUE(service->close("3 and more"));
    EXPECT_FALSE(service->close("3"));
    EXPECT_EQ(kit.calls, (std::vector<std::string>{"hide 3", "hide 3"}));
    // A number too large for int64_t gives 0, the same as no number, and so can never name a
    // toast.
    EXPECT_EQ(toast_number("99999999999999999999"), 0);
}

TEST_F(ToastNotifications, EventsReachTheCallbackWithTheToastsIdOnceItIsKnown)
{
    auto service = make();
    const std::string id = service->show("t", "m", "", false, "", record());
    // Refers to the handler owned by the kit state; it stays valid through the later show and
    // until the map is cleared.
    auto& events = *kit.events.at(1);
    events.activated();
    events.dismissed(Dismissal::User_Canceled);
    events.dismissed(Dismissal::Timed_Out);
    // A toast hidden by the application is reported as Timed_Out, not as Closed; only the user's
    // own dismissal gives Closed.
    events.dismissed(Dismissal::Application_Hidden);
    events.failed();
    // Six events but five actions: a press on a toast button is only logged.
    events.activated(2);
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, Action>>{{id, Action::Clicked},
                                                                   {id, Action::Closed},
                                                                   {id, Action::Timed_Out},
                                                                   {id, Action::Timed_Out},
                                                                   {id, Action::Failed}}));
    EXPECT_TRUE(logged("Toast activated with button 2"));
    EXPECT_TRUE(logged("Toast timed out"));

    // An event before the kit has answered: logged, not forwarded.
    actions.clear();
    // Fires while the kit is still showing the toast. The show itself must go on and return its
    // id, 2, with no action sent under an empty or wrong id.
    kit.during_show = [](Toast_Kit::Events& e) { e.activated(); };
    EXPECT_EQ(service->show("t", "m", "", false, "", record()), "2");
    EXPECT_TRUE(actions.empty());

    // Destroys the handlers while the service is still alive; each logs its end.
    kit.events.clear();
    EXPECT_TRUE(logged("Notifications_Handler dtor"));
}

TEST_F(ToastNotifications, TaskbarFlashesOnlyARecordedWindowWhetherOrNotToastsWork)
{
    kit.compatible = false;
    std::optional<uintptr_t> window;
    std::vector<uintptr_t> flashed;
    // Both callbacks capture by reference, so the window is looked up at each flash and the value
    // set further down is seen without a new service.
    auto service = make({[&] { return window; }, [&](uintptr_t w) { flashed.push_back(w); }});
    // No window is recorded yet, so the flash callback must not be called at all, not even with 0.
    service->flash_taskbar();
    EXPECT_TRUE(flashed.empty());
    window = 0x1234;
    service->flash_taskbar();
    EXPECT_EQ(flashed, std::vector<uintptr_t>{0x1234});
}

}  // namespace
