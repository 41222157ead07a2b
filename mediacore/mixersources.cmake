# The mixer layer, its change thread and the endpoint helper, with the
# device-name lookup they use: built into Mediacore, and built in from
# source by the programs that reach them past the library's hidden
# symbols (the multimedia end-to-end test and benchmark).
set(TOVO_MIXER_SOURCES
  ${CMAKE_SOURCE_DIR}/mediacore/audiomixer.cc
  ${CMAKE_SOURCE_DIR}/mediacore/audiomixer_alsa.cc
  ${CMAKE_SOURCE_DIR}/mediacore/mixerchangethread.cc
  ${CMAKE_SOURCE_DIR}/mediacore/audioclientandendpointhelper.cc
  ${CMAKE_SOURCE_DIR}/mediacore/mixerlevels.cc)
set(TOVO_MIXER_SUPPORT_SOURCES
  ${CMAKE_SOURCE_DIR}/mediacore/audiodevices.cc
  ${CMAKE_SOURCE_DIR}/mediacore/audiodevices_alsa.cc
  ${CMAKE_SOURCE_DIR}/mediacore/threadname.cc)
