# Read by ctest after the discovered tests are known. These judge sound in real time through Wine's audio
# service and a private sound server (a played tone without gaps, the echo of what the endpoint plays): beside
# a dozen other test jobs on a busy machine none of these threads gets the real-time priority they would on
# Windows, and the service stalls for longer than the checks allow, so they run with no other test beside
# them. Each takes under 10 s. (The label: see tests/e2e/run_alone.cmake.)
foreach(test RenderedToneReachesTheSink EchoReferenceDeliversWhatThePlaybackEndpointPlays)
  set_tests_properties("WasWine.${test}" PROPERTIES RUN_SERIAL TRUE LABELS alone)
endforeach()
