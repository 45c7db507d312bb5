// Byte-based text utilities (declared in custom_string_helpers.h).
#include "velmora_common_lib/src/custom_string_helpers.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/strings/number.h"
#include "velmora_common_lib/src/strings/split_join.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace com::velmora {

namespace {

const char* const kChannel = "StringHelp";

// Shared by the narrow and wide versions. Output goes to a separate string while the search runs
// over subject only, so inserted text is never matched again: "a" replaced by "aa" in "aba" gives
// "aabaa".
template <typename String>
String replace_all_impl(const String& search, const String& replacement, const String& subject)
{
    // An empty search matches at every position without moving forward, so the loop below would
    // never end.
    if (search.empty())
        return subject;
    size_t found = subject.find(search);
    if (found == String::npos)
        return subject;
    String out;
    out.reserve(subject.size());
    size_t from = 0;
    while (found != String::npos) {
        out.append(subject, from, found - from);
        out.append(replacement);
        from = found + search.size();
        found = subject.find(search, from);
    }
    // Copies the tail after the last match; when the match ended the subject, from equals its size
    // and nothing is appended.
    out.append(subject, from, String::npos);
    return out;
}

}  // namespace

std::string replace_all(const std::string& search, const std::string& replacement, const std::string& subject)
{
    return replace_all_impl(search, replacement, subject);
}

std::wstring replace_all_wide(const std::wstring& search, const std::wstring& replacement,
                              const std::wstring& subject)
{
    return replace_all_impl(search, replacement, subject);
}

std::string remove_character(const std::string& text, char character)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != character)
            out.push_back(c);
    return out;
}

std::string to_lower_bytes(const std::string& text)
{
    std::string out(text);
    // The cast to unsigned char matters: where char is signed, bytes from 0x80 up are negative,
    // and passing those to tolower is undefined behaviour.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string to_upper_bytes(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Holds no state between calls except position, which is the byte offset where the next statement
// starts. For "a;b" the calls return "a;" with position 2, then "b" with the end marker.
std::string next_sql_statement(const std::string& script, size_t& position, unsigned int& error)
{
    error = ERROR_ok;
    if (position == kSqlStatementEnd)
        return {};
    // substr throws when its start lies beyond the end, so such a position ends the iteration
    // instead. A position equal to the size is allowed and yields an empty last text.
    if (position > script.size()) {
        position = kSqlStatementEnd;
        return {};
    }
    const size_t start = position;
    size_t i = start;
    while (i < script.size()) {
        const char c = script[i];
        // Jumps over the whole quoted stretch, so a ';' inside it does not split. A doubled quote,
        // as in 'it''s', needs no special case: it reads as two stretches back to back.
        if (c == '\'') {
            const size_t close = script.find('\'', i + 1);
            if (close == std::string::npos) {
                // Scripts may carry user data, so the report names the place, not the text.
                logging::logMessage("Invalid SQL string detected: unclosed quote at byte " + std::to_string(i),
                                    logging::LogLevel_WARNING, kChannel, 0);
                position = kSqlStatementEnd;
                error = ERROR_parameter_invalid;
                return {};
            }
            i = close + 1;
            continue;
        }
        if (c == ';') {
            // A script that is one statement ending in ';' finishes in a single call. With several
            // statements, as in "a;b;", position 4 is handed back after "b;" and one more call
            // returns an empty text.
            if (start == 0 && i + 1 == script.size()) {
                position = kSqlStatementEnd;
                return script;
            }
            position = i + 1;
            return script.substr(start, i + 1 - start);
        }
        ++i;
    }
    position = kSqlStatementEnd;
    return script.substr(start);
}

uint64_t number_before_closing_bracket(const std::string& text)
{
    // "M)" is tried first so that end lands on the 'M' and the unit stays out of the digits. For
    // "x 1234M)" end is 6 and blank is 1, which leaves the 4 characters "1234".
    size_t end = text.rfind("M)");
    if (end == std::string::npos) {
        end = text.rfind(')');
        if (end == std::string::npos)
            return 0;
    }
    const size_t blank = text.rfind(' ', end);
    if (blank == std::string::npos)
        return 0;
    std::error_code error;
    const uint64_t value =
        strings::parse_number<uint64_t>(text.data() + blank + 1, end - blank - 1, error, 10);
    return error ? 0 : value;
}

std::vector<std::string> split_trimmed(const std::string& text, char delimiter, const std::string& trim_chars)
{
    // Trimming works on pieces already cut at the delimiter, so the delimiter has no meaning as a
    // trim character.
    VL_ASSERT(trim_chars.find_first_of(delimiter) == std::string::npos, kChannel);
    std::vector<std::string> out;
    if (text.empty())
        return out;
    for (std::string_view piece : strings::split(text, delimiter, false))
        out.push_back(strings::trim(std::string(piece), strings::TRIM_BOTH, trim_chars));
    return out;
}

std::string join_with(const std::vector<std::string>& texts, const std::string& separator)
{
    std::string out;
    if (texts.empty())
        return out;
    // The empty list has returned already, so size() - 1 cannot wrap around. The total is the
    // exact final length, so the appends below need no reallocation.
    size_t total = separator.size() * (texts.size() - 1);
    for (const auto& t : texts)
        total += t.size();
    out.reserve(total);
    out.append(texts.front());
    for (size_t i = 1; i < texts.size(); ++i) {
        out.append(separator);
        out.append(texts[i]);
    }
    return out;
}

uint16_t parse_port_number(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // end stays at begin when no digits were read. Trailing text is accepted, so "80abc" gives 80.
    if (end == begin || errno == ERANGE)
        return 0;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return 0;
    if (value < 0 || value > 65535)
        return 0;
    return static_cast<uint16_t>(value);
}

// The number of colons picks the form: exactly one means "host:port", otherwise a leading '[' is
// required. A bare "::1" is refused, since its port could not be told from the address.
HostAndPort parse_host_and_port(const std::string& address)
{
    HostAndPort result;
    size_t colons = 0;
    for (char c : address)
        colons += (c == ':');

    std::string host;
    uint16_t port = 0;
    if (colons == 1) {
        const size_t colon = address.find(':');
        host = address.substr(0, colon);
        port = parse_port_number(address.substr(colon + 1));
    } else if (!address.empty() && address.front() == '[') {
        const size_t first_close = address.find(']');
        const size_t last_colon = address.rfind(':');
        // The last colon has to follow the bracket. In "[::1]" it sits inside, at 2 before 4, so
        // there is no port and the address is refused.
        if (first_close == std::string::npos || last_colon == std::string::npos || first_close > last_colon)
            return result;
        const size_t last_close = address.rfind(']');
        host = address.substr(1, last_close - 1);
        size_t host_colons = 0;
        for (char c : host)
            host_colons += (c == ':');
        // "[a:b]:1" reaches this point with a single colon in the host and is refused.
        if (host_colons < 2)
            return result;
        port = parse_port_number(address.substr(last_colon + 1));
    } else {
        return result;
    }
    // Port 0 doubles as the failure value of parse_port_number, so an explicit ":0" is refused
    // too. The result is filled only after this check, which keeps the host empty on failure.
    if (port == 0)
        return result;
    result.valid = true;
    result.host = std::move(host);
    result.port = port;
    return result;
}

}  // namespace com::velmora
