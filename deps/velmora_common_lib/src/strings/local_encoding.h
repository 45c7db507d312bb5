// Conversion between UTF-8 and the character encoding of the user's locale, for text that meets the
// operating system (file names, console lines, device names).
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include <iconv.h>

namespace com::velmora::strings {

// The codeset of the locale the environment selects (LC_ALL, LC_CTYPE, LANG), looked up once per process
// without changing the process locale. "ANSI_X3.4-1968" when the environment names no usable locale.
const std::string& local_codeset();

// A new malloc'd block holding `utf8` in the local encoding followed by four zero bytes; the caller frees it.
// Null on failure, with `ec` set to INVALID_ICONV_DESCR (no converter for the local encoding) or to the
// system error EILSEQ (invalid UTF-8 or a character the encoding lacks), EINVAL (input ends inside a
// sequence) or E2BIG (output over 4 bytes per input byte). `ec` is left untouched on success.
char* utf8_to_local(const std::string& utf8, std::error_code& ec);

// The converted text up to its first zero byte, or the empty string on failure (errors as utf8_to_local).
// `ec` is left untouched on success.
std::string utf8_to_local_string(const std::string& utf8, std::error_code& ec);

// A path for a system call: `utf8` in the local encoding, or nothing with `ec` set (`ec` is cleared first). A
// zero byte inside the path would silently cut it short at the system call, so such a path counts as malformed
// text (INVALID_UTF8_STRING).
std::optional<std::string> utf8_to_local_path(const std::string& utf8, std::error_code& ec);

// Converts a NUL-terminated text in the local encoding (null counts as empty) to UTF-8. Clears `ec` on
// success; on failure returns the empty string with the errors of utf8_to_local.
std::string local_to_utf8(const char* local, std::error_code& ec);

// The calling thread's converters, opened on first use; (iconv_t)-1 when the converter is unavailable.
// Owned by the thread and closed when it ends; callers never close them.
iconv_t thread_utf8_to_local_handle();
iconv_t thread_local_to_utf8_handle();

}  // namespace com::velmora::strings
