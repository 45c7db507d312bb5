// The C host's journal as lines, for the C++ tests that drive it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "clientlib_host.h"

inline std::vector<std::string> journalLines() {
    std::string text(1 << 16, '\0');
    text.resize(host_journal(text.data(), text.size()));
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}
