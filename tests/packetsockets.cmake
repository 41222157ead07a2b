# The STUN/TURN test bed (a private coturn, started and stopped by CTest
# fixtures) and the end-to-end tests of the packet sockets. Tests find the
# server's port and credentials in the file named by TOVO_COTURN_ENV.
set(TOVO_COTURN_DIR ${CMAKE_BINARY_DIR}/testbed/coturn)
set(TOVO_COTURN_ENV ${TOVO_COTURN_DIR}/coturn.env)

# tovo_coturn_fixture(<fixture> <test name prefix> <dir> [turnserver options...])
function(tovo_coturn_fixture fixture prefix dir)
  add_test(NAME ${prefix}_start
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/coturn.sh start ${dir} ${ARGN})
  set_tests_properties(${prefix}_start PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 60)
  add_test(NAME ${prefix}_stop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/coturn.sh stop ${dir})
  set_tests_properties(${prefix}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 60)
endfunction()
tovo_coturn_fixture(coturn stun_coturn ${TOVO_COTURN_DIR})

add_executable(stun_coturn_e2e_tests stun_coturn_e2e_test.cc)
target_link_libraries(stun_coturn_e2e_tests PRIVATE netbase GTest::gtest GTest::gtest_main pthread)
gtest_discover_tests(stun_coturn_e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60 FIXTURES_REQUIRED coturn ENVIRONMENT "TOVO_COTURN_ENV=${TOVO_COTURN_ENV}")

# STUN transactions on real sockets: coturn's answer and a silent port's view
# of the retransmissions at real speed.
add_executable(stun_request_e2e_tests stun_request_e2e_test.cc)
target_link_libraries(stun_request_e2e_tests PRIVATE p2pbase GTest::gtest GTest::gtest_main pthread)
gtest_discover_tests(stun_request_e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60 FIXTURES_REQUIRED coturn ENVIRONMENT "TOVO_COTURN_ENV=${TOVO_COTURN_ENV}")

# Two processes exchange framed packets over TCP.
add_executable(frame_peer support/frame_peer.cc)
add_executable(tcp_framing_e2e_tests tcp_framing_e2e_test.cc)
target_link_libraries(tcp_framing_e2e_tests PRIVATE netbase GTest::gtest GTest::gtest_main pthread)
target_compile_definitions(tcp_framing_e2e_tests PRIVATE TOVO_FRAME_PEER="$<TARGET_FILE:frame_peer>")
add_dependencies(tcp_framing_e2e_tests frame_peer)
gtest_discover_tests(tcp_framing_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The STUN port against coturn: a "stun" candidate and its keep-alive.
add_executable(stun_port_coturn_e2e_tests stun_port_coturn_e2e_test.cc)
target_link_libraries(stun_port_coturn_e2e_tests PRIVATE p2pbase GTest::gtest GTest::gtest_main pthread)
gtest_discover_tests(stun_port_coturn_e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60 FIXTURES_REQUIRED coturn ENVIRONMENT "TOVO_COTURN_ENV=${TOVO_COTURN_ENV}")

# Two peer processes in a network namespace check connectivity between
# their ports (UDP with a stopped peer and tshark's view, and TCP).
add_executable(p2p_peer support/p2p_peer.cc)
target_link_libraries(p2p_peer PRIVATE p2pbase pthread)
add_executable(p2p_ports_netns_e2e_test p2p_ports_netns_e2e_test.cc)
target_link_libraries(p2p_ports_netns_e2e_test PRIVATE GTest::gtest GTest::gtest_main pthread)
target_compile_definitions(p2p_ports_netns_e2e_test PRIVATE TOVO_P2P_PEER="$<TARGET_FILE:p2p_peer>")
add_dependencies(p2p_ports_netns_e2e_test p2p_peer)
foreach(name Udp Tcp)
  if(name STREQUAL "Udp")
    set(filter "*UdpPeers*")
  else()
    set(filter "*TcpPeers*")
  endif()
  add_test(NAME p2p_ports_netns_${name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/testbed/netns_run.sh
            $<TARGET_FILE:p2p_ports_netns_e2e_test> --gtest_filter=${filter})
  set_tests_properties(p2p_ports_netns_${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()

# A second coturn that grants allocations of 90 s at most, for the relay
# port's refresh; and the relay port's end-to-end tests.
set(TOVO_COTURN_SHORT_DIR ${CMAKE_BINARY_DIR}/testbed/coturn-short)
tovo_coturn_fixture(coturn_short stun_coturn_short ${TOVO_COTURN_SHORT_DIR}
                    --max-allocate-lifetime=90 --verbose)

add_executable(turn_port_coturn_e2e_tests turn_port_coturn_e2e_test.cc)
target_link_libraries(turn_port_coturn_e2e_tests PRIVATE p2pbase GTest::gtest GTest::gtest_main pthread)
# They all run against the short-lived coturn.
gtest_discover_tests(turn_port_coturn_e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 90 FIXTURES_REQUIRED coturn_short
             ENVIRONMENT "TOVO_COTURN_ENV=${TOVO_COTURN_SHORT_DIR}/coturn.env")

# A pair of coturns with one account, for a relay port that fails over
# from the first (which the test stops) to the second; the second grants
# 60 s at most, for the refreshes of a short allocation. Its file names the
# first's (COTURN_FIRST_ENV).
set(TOVO_COTURN_A_DIR ${CMAKE_BINARY_DIR}/testbed/coturn-pair-a)
set(TOVO_COTURN_B_DIR ${CMAKE_BINARY_DIR}/testbed/coturn-pair-b)
set(coturn_sh ${CMAKE_CURRENT_SOURCE_DIR}/testbed/coturn.sh)
add_test(NAME stun_coturn_pair_start
  COMMAND sh -c "\"$0\" start \"$1\" && \"$0\" start \"$2\" --same-account-as=\"$1\" --max-allocate-lifetime=60 --verbose"
          ${coturn_sh} ${TOVO_COTURN_A_DIR} ${TOVO_COTURN_B_DIR})
set_tests_properties(stun_coturn_pair_start PROPERTIES FIXTURES_SETUP coturn_pair TIMEOUT 60)
add_test(NAME stun_coturn_pair_stop
  COMMAND sh -c "\"$0\" stop \"$1\"; \"$0\" stop \"$2\""
          ${coturn_sh} ${TOVO_COTURN_A_DIR} ${TOVO_COTURN_B_DIR})
set_tests_properties(stun_coturn_pair_stop PROPERTIES FIXTURES_CLEANUP coturn_pair TIMEOUT 60)

add_executable(turn_port_pair_e2e_tests turn_port_pair_e2e_test.cc)
target_link_libraries(turn_port_pair_e2e_tests PRIVATE p2pbase GTest::gtest GTest::gtest_main pthread)
target_compile_definitions(turn_port_pair_e2e_tests
                           PRIVATE TOVO_COTURN_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/testbed/coturn.sh")
gtest_discover_tests(turn_port_pair_e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 90 FIXTURES_REQUIRED coturn_pair
             ENVIRONMENT "TOVO_COTURN_ENV=${TOVO_COTURN_B_DIR}/coturn.env")
