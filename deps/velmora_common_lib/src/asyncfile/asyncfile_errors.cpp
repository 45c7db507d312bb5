#include "velmora_common_lib/src/asyncfile/asyncfile_errors.h"

#include <cerrno>
#include <initializer_list>

namespace com::velmora::asyncfile {
namespace {

struct Condition_Row {
    Errc condition;
    const char* name;
    std::initializer_list<int> system_errors;
};

#ifdef _WIN32
// The system's error numbers (ERROR_FILE_NOT_FOUND 2, ERROR_PATH_NOT_FOUND 3, ERROR_ACCESS_DENIED 5, ...).
const Condition_Row kRows[] = {
    {Errc::file_invalid_name, "file_invalid_name", {123, 206, 208}},
    {Errc::file_invalid_permissions, "file_invalid_permissions", {5}},
    {Errc::file_already_exists, "file_already_exists", {80, 183}},
    {Errc::file_not_found, "file_not_found", {2, 3, 53}},
    {Errc::file_io_error, "file_io_error", {}},
    {Errc::file_invalid_path, "file_invalid_path", {161, 267}},
    {Errc::file_invalid_size, "file_invalid_size", {223}},
    {Errc::file_already_in_use, "file_already_in_use", {32, 33, 142, 148, 170}},
    {Errc::file_no_space_left_on_device, "file_no_space_left_on_device", {112}},
    {Errc::file_exceeds_file_system_maximum_size, "file_exceeds_file_system_maximum_size", {}},
    {Errc::file_canceled, "file_canceled", {995}},
};
#else
const Condition_Row kRows[] = {
    {Errc::file_invalid_name, "file_invalid_name", {ENOTDIR, ENAMETOOLONG}},
    {Errc::file_invalid_permissions, "file_invalid_permissions", {EPERM, EACCES}},
    {Errc::file_already_exists, "file_already_exists", {EEXIST}},
    {Errc::file_not_found, "file_not_found", {}},
    {Errc::file_io_error, "file_io_error", {}},
    {Errc::file_invalid_path, "file_invalid_path", {ENOENT, ENXIO, ENODEV}},
    {Errc::file_invalid_size, "file_invalid_size", {}},
    {Errc::file_already_in_use, "file_already_in_use", {EBUSY}},
    {Errc::file_no_space_left_on_device, "file_no_space_left_on_device", {ENOSPC}},
    {Errc::file_exceeds_file_system_maximum_size, "file_exceeds_file_system_maximum_size", {EOVERFLOW}},
    {Errc::file_canceled, "file_canceled", {ECANCELED}},
};
#endif

const Condition_Row* row_of(int condition) {
    for (const Condition_Row& row : kRows) {
        if (static_cast<int>(row.condition) == condition) return &row;
    }
    return nullptr;
}

}  // namespace

const char* Error_Category_t::name() const noexcept { return "com::velmora::asyncfile::error_category"; }

bool Error_Category_t::equivalent(const std::error_code& code, int condition) const noexcept {
    if (code.category() != std::system_category()) return false;
    const Condition_Row* row = row_of(condition);
    if (row == nullptr) return false;
    for (int value : row->system_errors) {
        if (code.value() == value) return true;
    }
    return false;
}

std::string Error_Category_t::message(int condition) const {
    const Condition_Row* row = row_of(condition);
    return row != nullptr ? row->name : "Unknown error";
}

const std::error_category& error_category() {
    static const Error_Category_t instance;
    return instance;
}

std::error_condition make_error_condition(Errc e) { return {static_cast<int>(e), error_category()}; }

}  // namespace com::velmora::asyncfile
