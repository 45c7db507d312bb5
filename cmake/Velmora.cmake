# Shared build settings and helpers for Velmora's targets.

add_library(velmora_build_flags INTERFACE)
target_compile_options(velmora_build_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  $<$<CXX_COMPILER_ID:GNU>:-Wno-missing-field-initializers>)
if(VELMORA_SANITIZE)
  target_compile_options(velmora_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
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

# velmora_tests(<target> <tests folder> LIBS ...)
# One gtest program of every .cpp in <tests folder>, each test registered with ctest.
function(velmora_tests target dir)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} velmora_test_tools GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_TEST_DIR="${dir}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()
