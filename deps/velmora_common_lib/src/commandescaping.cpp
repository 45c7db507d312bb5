#include "velmora_common_lib/src/commandescaping.h"

#include <array>

namespace com::velmora {

namespace {

// Second byte of the escape sequence for each byte, 0 when the byte passes unchanged.
constexpr std::array<char, 256> makeEscapeTable() {
    std::array<char, 256> t{};
    t['\\'] = '\\';
    t['/'] = '/';
    t[' '] = 's';
    t['|'] = 'p';
    t[7] = 'a';
    t[8] = 'b';
    t[9] = 't';
    t[10] = 'n';
    t[11] = 'v';
    t[12] = 'f';
    t[13] = 'r';
    return t;
}
constexpr std::array<char, 256> kEscape = makeEscapeTable();

// The byte that a backslash followed by the index stands for.
constexpr std::array<char, 128> makeUnescapeTable() {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<char>(i);
    t['a'] = 7;
    t['b'] = 8;
    t['f'] = 12;
    t['n'] = 10;
    t['p'] = '|';
    t['r'] = 13;
    t['s'] = ' ';
    t['t'] = 9;
    t['v'] = 11;
    return t;
}
constexpr std::array<char, 128> kUnescape = makeUnescapeTable();

constexpr std::array<bool, 256> makeKeyTable() {
    std::array<bool, 256> t{};
    for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kKeyChar = makeKeyTable();

char escapeOf(char c) { return kEscape[static_cast<unsigned char>(c)]; }

}  // namespace

std::string_view escapeCommandValue(std::string_view value, std::string& scratch) {
    size_t first = 0;
    while (first < value.size() && escapeOf(value[first]) == 0) ++first;
    if (first == value.size()) return value;

    scratch.clear();
    scratch.reserve(value.size() * 2);
    size_t runStart = 0;
    for (size_t i = first; i < value.size(); ++i) {
        char e = escapeOf(value[i]);
        if (e == 0) continue;
        scratch.append(value.data() + runStart, i - runStart);
        scratch.push_back('\\');
        scratch.push_back(e);
        runStart = i + 1;
    }
    scratch.append(value.data() + runStart, value.size() - runStart);
    return scratch;
}

const std::string& escapeCommandValue(const std::string& value, std::string& scratch) {
    std::string_view v = escapeCommandValue(std::string_view(value), scratch);
    return v.data() == value.data() && v.size() == value.size() ? value : scratch;
}

std::string escapeCommandValue(const std::string& value) {
    std::string scratch;
    return std::string(escapeCommandValue(std::string_view(value), scratch));
}

std::string unescapeCommandValue(std::string_view text) {
    std::string out;
    unescapeCommandValue(text, out);
    return out;
}

void unescapeCommandValue(std::string_view text, std::string& out) {
    // The result is never longer than the text: write it in place and cut it to length at the end. Values are
    // short and escapes frequent (every blank is one), so a plain byte loop beats searching for them.
    out.resize(text.size());
    char* o = out.data();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c != '\\') {
            *o++ = c;
            continue;
        }
        if (p == end) break;  // a trailing lone backslash is dropped
        const auto b = static_cast<unsigned char>(*p++);
        if (b < 128) *o++ = kUnescape[b];
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

bool isValidCommandKey(std::string_view key) {
    for (char c : key)
        if (!kKeyChar[static_cast<unsigned char>(c)]) return false;
    return true;
}

std::string popPathComponent(std::string& path) {
    size_t i = 0;
    while (i < path.size() && path[i] != '/') {
        if (path[i] == '\\' && i + 1 < path.size() &&
            (path[i + 1] == '"' || path[i + 1] == '/' || path[i + 1] == '\\'))
            i += 2;
        else
            ++i;
    }
    std::string component = unescapeCommandValue(std::string_view(path).substr(0, i));
    path.erase(0, i < path.size() ? i + 1 : i);
    return component;
}

}  // namespace com::velmora
