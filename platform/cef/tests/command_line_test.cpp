// Command lines: switches, values, plain arguments and the switch terminator; the app hook's changes.
#include "engine_fixture.h"

namespace {

using namespace velmora_cef_test;

TEST(CommandLine, ParsesSwitchesAndArguments) {
    auto cl = Command_Line::create();
    // The single dash works like the double one, so "-single" is a switch, while a lone "-" is a
    // plain argument. "--" ends switch parsing and is itself dropped, which leaves
    // "--not-a-switch" among the arguments. The repeated "lang" counts once, so four switches
    // remain: type, single, lang and empty.
    cl->init_from_argv({"/opt/velmora/velmora", "--type=renderer", "-single", "vl3server://host", "--lang=de-DE",
                        "--empty=", "-", "--lang=pt-BR", "--", "--not-a-switch", "tail"});
    EXPECT_EQ(cl->program(), "/opt/velmora/velmora");
    EXPECT_TRUE(cl->has_switch("type"));
    EXPECT_EQ(cl->switch_value("type"), "renderer");
    EXPECT_TRUE(cl->has_switch("single"));
    // A switch written without "=" has the empty string as its value, so has_switch is what tells
    // it from an absent one.
    EXPECT_EQ(cl->switch_value("single"), "");
    EXPECT_TRUE(cl->has_switch("empty"));
    EXPECT_EQ(cl->switch_value("lang"), "pt-BR");   // the last value wins
    EXPECT_FALSE(cl->has_switch("not-a-switch"));
    EXPECT_EQ(cl->arguments(), (std::vector<std::string>{"vl3server://host", "-", "--not-a-switch", "tail"}));
    EXPECT_EQ(cl->switches().size(), 4u);

    // argv gives it back so that parsing again yields the same.
    auto again = Command_Line::create();
    // For the arguments to match, argv has to put a terminator ahead of "--not-a-switch";
    // otherwise the second parse would take it for a switch.
    again->init_from_argv(cl->argv());
    EXPECT_EQ(again->switches(), cl->switches());
    EXPECT_EQ(again->arguments(), cl->arguments());

    cl->reset();
    EXPECT_FALSE(cl->has_switches());
    EXPECT_FALSE(cl->has_arguments());
    EXPECT_EQ(cl->program(), "");
}

TEST(CommandLine, AppendAndCopy) {
    const char* argv[] = {"velmora", "--ozone-platform-hint=x11", nullptr};
    auto cl = Command_Line::create();
    // The count of 2 leaves out the closing null pointer.
    cl->init_from_argv(2, argv);
    // Taken before the appends below, so that a copy sharing its switches with the original would
    // show up.
    auto copy = cl->copy();
    cl->append_switch("disable-web-security");
    cl->append_switch_with_value("remote-allow-origins", "*");
    cl->append_argument("velmora://join");
    EXPECT_TRUE(cl->has_switch("disable-web-security"));
    EXPECT_EQ(cl->switch_value("remote-allow-origins"), "*");
    EXPECT_FALSE(copy->has_switch("disable-web-security"));
    EXPECT_EQ(cl->argv(), (std::vector<std::string>{"velmora", "--ozone-platform-hint=x11", "--disable-web-security",
                                                    "--remote-allow-origins=*", "velmora://join"}));
}

TEST(CommandLine, ExecuteProcessAndTheGlobalCommandLine) {
    // With a "type" switch the call returns 0, as for a finished helper process; without one it
    // returns -1, and the caller goes on to initialize.
    EXPECT_EQ(execute_process(Main_Args({"velmora", "--type=zygote"}), nullptr), 0);
    EXPECT_EQ(execute_process(Main_Args({"velmora", "--type=gpu-process"}), nullptr), 0);
    EXPECT_EQ(execute_process(Main_Args({"velmora", "--connect=velmora://x"}), nullptr), -1);

    EXPECT_FALSE(Command_Line::global());
    auto engine = Fake_Engine::install();
    auto app = make_ref<Test_App>();
    ASSERT_EQ(initialize(Main_Args({"velmora", "--cpa=Work"}), Settings(), app), Init_Result::Started);
    auto global = Command_Line::global();
    ASSERT_TRUE(global);
    EXPECT_EQ(global->switch_value("cpa"), "Work");
    // This switch is not in the Main_Args above.
    EXPECT_EQ(global->switch_value("autoplay-policy"), "no-user-gesture-required");   // added by the app's hook
    shutdown();
    set_engine(nullptr);
    EXPECT_FALSE(Command_Line::global());
}

}  // namespace
