# Shared build settings and helpers for Velmora's targets.

add_library(velmora_build_flags INTERFACE)
target_compile_options(velmora_build_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  $<$<CXX_COMPILER_ID:GNU>:-Wno-missing-field-initializers>
  # GCC 12 reports overlapping copies inside libstdc++'s string operations that cannot overlap (its bugs 105329
  # and 105651), wherever a string is built from pieces in an optimised build: -Wrestrict tells nothing true
  # of that compiler's string code.
  $<$<AND:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
if(VELMORA_SANITIZE)
  # The sanitizers' checks give GCC's may-be-uninitialized analysis paths that do not exist (its manual says as
  # much): in the sanitized tree it reports values the standard library's regex and function objects set.
  #
  # Every check site of the undefined-behaviour sanitizer keeps a record of where it stands in the program's data,
  # and AddressSanitizer put a redzone around each (a 16-byte record took 64): two thirds of every test program
  # were those redzones, and the tree outgrew a CI machine's disk. GCC's address sanitizer leaves globals
  # unguarded here (--param=asan-globals=0); indexing into a global array is still checked by the
  # undefined-behaviour sanitizer's bounds check, and the fuzz tree (clang) keeps guarded globals for the parsers.
  # Objects keep their debug information compressed too (-gz), as the programs do.
  target_compile_options(velmora_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -gz
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized --param=asan-globals=0>
    $<$<COMPILE_LANG_AND_ID:C,GNU>:--param=asan-globals=0>)
  target_link_options(velmora_build_flags INTERFACE -fsanitize=address,undefined
    # The sanitizer tree's test programs are big (instrumented code, redzoned globals): their debug
    # information is kept compressed, and executables are linked at a fixed address, since otherwise each of
    # the sanitizers' millions of records carries a dynamic relocation (a quarter of every program's size).
    -Wl,--compress-debug-sections=zlib
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(VELMORA_FUZZ)
  target_compile_options(velmora_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(velmora_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# velmora_library(<target> <source root> [DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE <sub folder> ...] [DEFINES ...]
#                 [INCLUDE_ROOT <folder>])
# A static library of every .cpp below <source root>; headers are included relative to INCLUDE_ROOT, which is
# deps/ unless given ("<lib folder>/src/..."; the platform layers use platform/, as "cef/...").
function(velmora_library target root)
  cmake_parse_arguments(ARG "" "INCLUDE_ROOT" "DEPS;PRIVATE_DEPS;EXCLUDE;DEFINES" ${ARGN})
  if(NOT ARG_INCLUDE_ROOT)
    set(ARG_INCLUDE_ROOT ${PROJECT_SOURCE_DIR}/deps)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${root}/*.cpp ${root}/*.c)
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${root}/${dir}/")
  endforeach()
  if(NOT srcs)
    # Headers only (or not written yet): still a target, so dependants link the same way.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${ARG_INCLUDE_ROOT})
    target_link_libraries(${target} INTERFACE velmora_build_flags Threads::Threads ${ARG_DEPS})
    target_compile_definitions(${target} INTERFACE ${ARG_DEFINES})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${ARG_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC velmora_build_flags Threads::Threads ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_definitions(${target} PUBLIC ${ARG_DEFINES})
endfunction()

# velmora_tests(<target> <tests folder> LIBS ... [PROPERTIES <ctest property> <value> ...])
# One gtest program of every .cpp in <tests folder>, each test registered with ctest.
function(velmora_tests target dir)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} velmora_test_tools GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_TEST_DIR="${dir}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()
