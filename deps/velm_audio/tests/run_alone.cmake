# Read by ctest after the discovered tests are known. The test writes speech into the sound server's pipe
# source at the pace of real time from a thread of its own; beside a dozen other test jobs that writer falls
# behind, leaving a gap in the capture of the test's own making, so it runs with no other test beside it.
# It takes about 14 s. (The label: see tests/e2e/run_alone.cmake.)
set_tests_properties("PulseStreamsTest.SpeechWrittenIntoThePipeArrivesAsCaptureWithThePlayedEchoBesideIt"
                     PROPERTIES RUN_SERIAL TRUE LABELS alone)
