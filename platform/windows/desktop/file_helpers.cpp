// The Windows body of the voice library's folder tests, folder creation and file sizes. Paths arrive as UTF-8
// and go to the wide system calls; the results are the library's file error numbers.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "velmlog/src/lib/log.h"
#include "windows/desktop/last_error_text.h"
#include "windows/desktop/wide_text.h"
#include "velmora_common_lib/src/customfilehelpers.h"
#include "velmora_common_lib/src/error_codes.h"

namespace com::velmora::CustomFileHelpers {
namespace {

const char* const kLogChannel = "FileHelp";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

using windows_text::utf8ToWide;

std::optional<DWORD> attributesOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data.dwFileAttributes;
}

bool isDirectoryAt(const std::wstring& path)
{
    const auto attributes = attributesOf(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int createDirectory(const std::string& path)
{
    const auto wide = utf8ToWide(path);
    if (!wide) {
        // The conversion's own failure, as the system words it (without its line break).
        std::string reason = client::ui::GetLastErrorText();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
        logging::logMessage("CustomFileHelpers::createDirectory  dir: " + quoted(path) + " error: " + quoted(reason),
                            logging::LogLevel_ERROR, kLogChannel, 0);
        return ERROR_file_invalid_path;
    }
    if (isDirectoryAt(*wide)) return ERROR_file_already_exists;
    if (_wmkdir(wide->c_str()) == 0) return 0;
    int failure = errno;
    if (failure == EEXIST) {
        // A folder that appeared in between is what the caller wanted; a file in the way is not.
        if (isDirectoryAt(*wide)) return 0;
        failure = ENOTDIR;
    }
    logging::logMessage("CustomFileHelpers::createDirectory " + quoted(path) + " " + quoted(std::strerror(failure)),
                        logging::LogLevel_ERROR, kLogChannel, 0);
    return ERROR_file_io_error;
}

bool isDirectory(const std::string& path)
{
    const auto wide = utf8ToWide(path);
    return wide && isDirectoryAt(*wide);
}

bool isFile(const std::string& path)
{
    const auto wide = utf8ToWide(path);
    const auto attributes = wide ? attributesOf(*wide) : std::nullopt;
    return attributes && !(*attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

uint64_t getOpenFileSize(int descriptor, int& error)
{
    const __int64 length = _filelengthi64(descriptor);
    if (length < 0) {
        logging::logMessage("Could not stat file", logging::LogLevel_WARNING, kLogChannel, 0);
        error = ERROR_file_io_error;
        return 0;
    }
    error = 0;
    return static_cast<uint64_t>(length);
}

uint64_t getFileSize(const std::string& path, int& error)
{
    const auto wide = utf8ToWide(path);
    int descriptor = -1;
    if (!wide || _wsopen_s(&descriptor, wide->c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0 || descriptor < 0) {
        error = ERROR_file_not_found;
        return 0;
    }
    const uint64_t size = getOpenFileSize(descriptor, error);
    _close(descriptor);
    return size;
}

}  // namespace com::velmora::CustomFileHelpers
