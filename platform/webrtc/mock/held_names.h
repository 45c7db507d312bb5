// For tests of a server name that resolves late or never: while a Held_Names lives it is the process's name
// resolver (GLib's default, which the ICE agent asks for a STUN server's name), and every lookup of a name
// waits unanswered until Release, which answers each that the name is not known, as a resolver of a machine
// whose name service knows no such name would. Numeric addresses are not looked up, as before.
#pragma once

#include <string>
#include <vector>

namespace webrtc::test {

class Held_Names {
public:
    Held_Names();
    // Releases what is still held and puts the resolver before it back.
    ~Held_Names();
    Held_Names(const Held_Names&) = delete;
    Held_Names& operator=(const Held_Names&) = delete;

    // The names asked so far, in order.
    std::vector<std::string> asked() const;
    // Answers every held lookup "not found"; later lookups are answered so at once.
    void Release();
};

}  // namespace webrtc::test
