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

# The audio bitrate manager's reading of what a hostile peer sends as its
# reports. The manager stands on the runtime's threads and queues; it
# reaches its channel only through virtual calls, so the channel's library
# stays out and the vptr check, which would ask for its type information,
# is left off.
file(GLOB bitrate_fuzz_netbase_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/net/base/*.cc)
list(REMOVE_ITEM bitrate_fuzz_netbase_sources ${CMAKE_SOURCE_DIR}/net/base/logging.cc
     ${CMAKE_SOURCE_DIR}/net/base/cryptostream.cc)
tovo_add_fuzzer(bitratemanager
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/bitratemanager_fuzzer.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/bitratemanager.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/audiobitratemanager.cc
          ${CMAKE_CURRENT_SOURCE_DIR}/rtcpreport.cc ${bitrate_fuzz_netbase_sources}
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/bitrate_seeds
  LINK -fno-sanitize=vptr -lssl -lcrypto -lresolv)
