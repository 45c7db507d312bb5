# Builds a C11 host with `pkg-config --cflags --libs vl3client` and nothing else, then runs it beside the
# shared library. Variables: COMPILER, PKG_CONFIG, PC_PATH, LIB_DIR, SOURCE, OUT.
set(ENV{PKG_CONFIG_PATH} "${PC_PATH}")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vl3client
                OUTPUT_VARIABLE flags RESULT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT found EQUAL 0)
  message(FATAL_ERROR "pkg-config knows no vl3client in ${PC_PATH}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${COMPILER} -std=c11 -pedantic -Wall -Wextra -Werror ${SOURCE} -o ${OUT} ${flags}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the host does not build with: ${flags}")
endif()
set(ENV{LD_LIBRARY_PATH} "${LIB_DIR}")
execute_process(COMMAND ${OUT} RESULT_VARIABLE ran TIMEOUT 240)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the host ended with ${ran}")
endif()
