# Writes the web-UI file digest table: one row per regular file below BUNDLE_DIR, its path relative to the
# folder ("/" between components) and the SHA-512 of its content in lower-case hexadecimal. A file whose name
# needs more than [A-Za-z0-9_./-] fails the build: such a name could not be spelled in a vlui URL as it is.
# The output is replaced only when its text changes.
if(NOT BUNDLE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "ui_file_digests.cmake: BUNDLE_DIR and OUTPUT are required")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${BUNDLE_DIR} ${BUNDLE_DIR}/*)
list(SORT files)
set(rows "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^[A-Za-z0-9_./-]+$")
    message(FATAL_ERROR "web-UI file name outside [A-Za-z0-9_./-]: \"${file}\"")
  endif()
  file(SHA512 ${BUNDLE_DIR}/${file} digest)
  string(APPEND rows "    {\"${file}\", \"${digest}\"},\n")
endforeach()
set(text "// Generated from the bundled web UI by ui_file_digests.cmake; do not edit.
#include \"resources/ui_file_digests.h\"

namespace com::velmora::client::ui {

const UiFileDigestRow kUiFileDigestRows[] = {
${rows}    {nullptr, nullptr},
};

}  // namespace com::velmora::client::ui
")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
