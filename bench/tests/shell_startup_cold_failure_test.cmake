# The start-up bench with a reference that crashes at its first start: the run must fail, name the crash and
# not wait out the 60 s a title may take. Run with cmake -P, -DBENCH=<bench_shell_startup> -DWORK=<folder>.
file(MAKE_DIRECTORY ${WORK})
# A reference that dies by a signal at once, as the one that crashed at its first start did.
file(WRITE ${WORK}/crashing_reference "#!/bin/sh\nkill -SEGV $$\n")
file(CHMOD ${WORK}/crashing_reference PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
string(TIMESTAMP began "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E env VELMORA_BENCH_SMOKE=1
                        VELMORA_BENCH_BARE_WEBKIT=${WORK}/crashing_reference ${BENCH} --benchmark_min_time=0.001
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
string(TIMESTAMP ended "%s")
math(EXPR seconds "${ended} - ${began}")
set(said "${out}\n${err}")
if(NOT code EQUAL 1)
  message(SEND_ERROR "the run ended with ${code}, not 1 (a benchmark that reported an error):\n${said}")
endif()
if(NOT said MATCHES "first start: bare ended after [0-9.]+ s \\(signal 11\\) before it set its title")
  message(SEND_ERROR "the crash of the reference's first start is not named:\n${said}")
endif()
# Velmora's first start comes before the reference's and takes seconds; a wait for the reference's title
# alone would take 60.
if(seconds GREATER_EQUAL 60)
  message(SEND_ERROR "the run took ${seconds} s: the ended reference was waited on\n${said}")
endif()
