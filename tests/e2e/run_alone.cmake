# Read by ctest after the discovered tests are known. The loops through a private sound server judge timing
# in real time (a stall of the library's sound thread is forced and its delay measured, a gap or a jump of the
# delay fails): beside a dozen other test jobs the machine itself stalls the sound server and the library for
# longer than what is measured. Each takes 15-60 s alone. The label "alone" lets scripts/test.sh run them apart
# from the other tests, which it runs beside a build.
foreach(test SpeechFromThePipeComesBackOutOfTheSinkMonitor TheDelayAStallAddedIsGoneAfterASecondOfSilence
             A22050HzWaveFileOnTheDefaultDeviceComesBackResampled SweepOnTheDefaultPlaybackDeviceKeepsFrequencyAndLevel)
  set_tests_properties("PulseLoop.${test}" PROPERTIES RUN_SERIAL TRUE LABELS alone)
endforeach()
# The page's voice may not pause for more than 300 ms while its devices switch.
set_tests_properties("Audio_Page.WhileTalkingSetAudioMovesCaptureAndPlaybackAndTheVoiceGoesOnWithoutAGap"
                     PROPERTIES RUN_SERIAL TRUE LABELS alone)
# A share watched over a lossy path: each lost packet's retransmission has to come within the receive delay, in
# real time; beside a dozen other test jobs the two programs stall for longer than the path's budget.
set_tests_properties("VelmoraUiSharingOverALossyPath.BobWatchesAmysShareAsItRunsOverAPathThatLosesPackets"
                     PROPERTIES RUN_SERIAL TRUE LABELS alone)
# The stream's sound must reach the speakers at its pace, with no overflow of the ring it plays from: beside four
# other window tests that share streams, the ring overflowed at the start of the watched stream (up to a second of
# pushes, in both trees), while alone it never did, even beside a dozen busy processors.
set_tests_properties("VelmoraUiDemoStreams.BobsClockIsWatchedMovingWithItsToneUntilTheDemoStopsItAndThenItIsBack"
                     PROPERTIES RUN_SERIAL TRUE LABELS alone)
