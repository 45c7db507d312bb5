# Read by ctest after the discovered tests are known. The loss test leans on resends going out on time: the
# library gives a command up after 18 s of unanswered resends, and on a machine starved by a dozen other test
# jobs the late timer ticks fit too few resends into that window. Alone it takes about 20 s. (The label: see
# tests/e2e/run_alone.cmake.)
set_tests_properties("Loopback.ThousandCommandsEachWayArriveOnceAndInOrderUnderTwentyPercentLoss"
                     PROPERTIES RUN_SERIAL TRUE LABELS alone)
