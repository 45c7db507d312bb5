// A process command line: the program, switches ("--name" or "--name=value", also with one dash) and plain
// arguments. "--" ends the switches; everything after it is a plain argument, and so is a lone "-".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cef/ref_counted.h"

namespace com::velmora::cef {

class Command_Line : public virtual Ref_Counted {
public:
    static Ref_Ptr<Command_Line> create();
    // The browser process's command line after initialisation (what the application's command-line hook
    // saw and changed); empty before initialisation.
    static Ref_Ptr<Command_Line> global();

    // Replaces everything with argv (argv[0] is the program). Null entries are skipped.
    void init_from_argv(int argc, const char* const* argv);
    void init_from_argv(const std::vector<std::string>& argv);
    // Empties program, switches and arguments.
    void reset();
    Ref_Ptr<Command_Line> copy() const;

    // The whole command line again: program, switches in the order they were given, then arguments
    // (after a "--" when one of them looks like a switch).
    std::vector<std::string> argv() const;
    const std::string& program() const { return m_program; }
    void set_program(std::string program) { m_program = std::move(program); }

    bool has_switches() const { return !m_switches.empty(); }
    bool has_switch(const std::string& name) const;
    // Empty when absent or given without a value. The last value wins when a switch repeats.
    std::string switch_value(const std::string& name) const;
    std::map<std::string, std::string> switches() const;
    void append_switch(const std::string& name);
    void append_switch_with_value(const std::string& name, const std::string& value);

    bool has_arguments() const { return !m_arguments.empty(); }
    const std::vector<std::string>& arguments() const { return m_arguments; }
    void append_argument(const std::string& argument);

private:
    Command_Line() = default;
    std::string m_program;
    std::vector<std::pair<std::string, std::string>> m_switches;   // in order, repeated names allowed
    std::vector<std::string> m_arguments;
};

}  // namespace com::velmora::cef
