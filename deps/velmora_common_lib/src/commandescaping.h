// Escaping of command text values, so that a value never contains a blank, "|" or other separator, and the
// helpers that go with it: the key character check and walking an escaped "/"-separated path.
#pragma once

#include <string>
#include <string_view>

namespace com::velmora {

// Escapes `value` (backslash, "/", blank, "|", BEL, BS, TAB, LF, VT, FF, CR become two-byte sequences).
// Returns `value` itself, without copying, when nothing needs escaping; otherwise writes the escaped form into
// `scratch` (replacing its content) and returns a view of it. The result lives as long as `value`/`scratch`.
std::string_view escapeCommandValue(std::string_view value, std::string& scratch);
// As above for a string: a reference to `value` or to `scratch`.
const std::string& escapeCommandValue(const std::string& value, std::string& scratch);
// As above, always as a new string.
std::string escapeCommandValue(const std::string& value);
// Writes the escaped form of `value` to `out`, which has room for twice its length, and returns the end of
// the escaped form. Bytes of that room past the returned end may be overwritten.
char* escapeCommandValueInto(std::string_view value, char* out);

// Undoes the escaping. A backslash before a byte below 128 gives the byte's unescaped meaning (any byte
// without a special meaning stands for itself); a backslash before a byte of 128 or more drops both bytes;
// a trailing lone backslash is dropped.
std::string unescapeCommandValue(std::string_view text);
// As above, into `out` (replacing its content, keeping its capacity), so that a caller reading many values
// reuses one buffer. `text` must not lie inside `out`.
void unescapeCommandValue(std::string_view text, std::string& out);
// As above, for a text followed by at least 32 more readable bytes (a value of a parsed command is: the
// parser's copy is padded), which lets even a short value be read in blocks.
void unescapePaddedCommandValue(std::string_view text, std::string& out);

// True when every byte of `key` is an ASCII letter, digit, "_" or "-". The empty key is valid.
bool isValidCommandKey(std::string_view key);

// Removes the first component of the escaped path `path` (and the "/" that ends it) and returns it
// unescaped. An escaped "/" does not end a component. An empty path gives an empty component.
std::string popPathComponent(std::string& path);

}  // namespace com::velmora
