# moxcallmedia: the call and media-channel library's records and counters that
# stand on the runtime alone: RTP-framed control messages, RTCP reports and
# the bitrate calculator with its sample history.
add_library(moxcallmedia STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/fakertpmessage.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/rtcpreport.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/bitratecalculator.cc)
target_link_libraries(moxcallmedia PUBLIC sessionphone netbase)

# The control-message and RTCP report classifiers fed by a hostile peer.
tovo_add_fuzzer(callmedia
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/callmedia_fuzzer.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/fakertpmessage.cc ${CMAKE_CURRENT_SOURCE_DIR}/rtcpreport.cc
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds)
