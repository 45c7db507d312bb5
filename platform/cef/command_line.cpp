/*
 * Splits an argv into program, switches and plain arguments, and joins them into an argv again.
 * Switches stay in one list of name and value pairs in the order given, repeats included, so a
 * lookup scans the whole list and a later value replaces an earlier one. The append functions
 * store what they get without parsing it, so a switch name is passed there without dashes.
 */
#include "cef/command_line.h"

namespace com::velmora::cef {

Ref_Ptr<Command_Line> Command_Line::create() { return Ref_Ptr<Command_Line>(new Command_Line()); }

void Command_Line::init_from_argv(int argc, const char* const* argv) {
    std::vector<std::string> v;
    for (int i = 0; argv && i < argc; ++i) {
        if (argv[i]) v.emplace_back(argv[i]);
    }
    init_from_argv(v);
}

void Command_Line::init_from_argv(const std::vector<std::string>& argv) {
    reset();
    if (argv.empty()) return;
    m_program = argv[0];
    bool switches_done = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (switches_done) {
            m_arguments.push_back(a);
            continue;
        }
        if (a == "--") {
            switches_done = true;
            continue;
        }
        // For "--lang=de" this gives 2, then the body "lang=de", eq 4 and the pair ("lang", "de").
        // Only the first "=" splits, so "--a=b=c" has the value "b=c".
        size_t dashes = a.rfind("--", 0) == 0 ? 2 : (a.size() > 1 && a[0] == '-') ? 1 : 0;
        if (dashes == 0 || a.size() == dashes) {
            m_arguments.push_back(a);
            continue;
        }
        std::string body = a.substr(dashes);
        size_t eq = body.find('=');
        if (eq == 0) {   // "--=x" names no switch
            m_arguments.push_back(a);
        } else if (eq == std::string::npos) {
            m_switches.emplace_back(body, std::string());
        } else {
            m_switches.emplace_back(body.substr(0, eq), body.substr(eq + 1));
        }
    }
}

void Command_Line::reset() {
    m_program.clear();
    m_switches.clear();
    m_arguments.clear();
}

Ref_Ptr<Command_Line> Command_Line::copy() const {
    auto c = create();
    c->m_program = m_program;
    c->m_switches = m_switches;
    c->m_arguments = m_arguments;
    return c;
}

std::vector<std::string> Command_Line::argv() const {
    std::vector<std::string> out;
    out.push_back(m_program);
    // A switch read with one dash comes back with two, and "--name=" comes back as "--name", since
    // an empty value is not told apart from none.
    for (auto& [name, value] : m_switches) out.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
    bool need_separator = false;
    // An argument such as "-x" would be read back as a switch; one of them is enough to need the
    // separator.
    for (auto& a : m_arguments) need_separator |= (a.size() > 1 && a[0] == '-');
    if (need_separator) out.push_back("--");
    out.insert(out.end(), m_arguments.begin(), m_arguments.end());
    return out;
}

bool Command_Line::has_switch(const std::string& name) const {
    for (auto& s : m_switches) {
        if (s.first == name) return true;
    }
    return false;
}

std::string Command_Line::switch_value(const std::string& name) const {
    std::string value;
    for (auto& s : m_switches) {
        if (s.first == name) value = s.second;
    }
    return value;
}

std::map<std::string, std::string> Command_Line::switches() const {
    std::map<std::string, std::string> out;
    for (auto& s : m_switches) out[s.first] = s.second;
    return out;
}

void Command_Line::append_switch(const std::string& name) { m_switches.emplace_back(name, std::string()); }

void Command_Line::append_switch_with_value(const std::string& name, const std::string& value) {
    m_switches.emplace_back(name, value);
}

void Command_Line::append_argument(const std::string& argument) { m_arguments.push_back(argument); }

}  // namespace com::velmora::cef
