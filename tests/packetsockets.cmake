# The STUN/TURN test bed (a private coturn, started and stopped by CTest
# fixtures) and the end-to-end tests of the packet sockets. Tests find the
# server's port and credentials in the file named by TOVO_COTURN_ENV.
set(TOVO_COTURN_DIR ${CMAKE_BINARY_DIR}/testbed/coturn)
set(TOVO_COTURN_ENV ${TOVO_COTURN_DIR}/coturn.env)

add_test(NAME stun_coturn_start
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/coturn.sh start ${TOVO_COTURN_DIR})
set_tests_properties(stun_coturn_start PROPERTIES FIXTURES_SETUP coturn TIMEOUT 60)
add_test(NAME stun_coturn_stop
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/coturn.sh stop ${TOVO_COTURN_DIR})
set_tests_properties(stun_coturn_stop PROPERTIES FIXTURES_CLEANUP coturn TIMEOUT 60)

add_executable(stun_coturn_e2e_tests stun_coturn_e2e_test.cc)
target_link_libraries(stun_coturn_e2e_tests PRIVATE netbase GTest::gtest GTest::gtest_main pthread)
gtest_discover_tests(stun_coturn_e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60 FIXTURES_REQUIRED coturn ENVIRONMENT "TOVO_COTURN_ENV=${TOVO_COTURN_ENV}")

# Two processes exchange framed packets over TCP.
add_executable(frame_peer support/frame_peer.cc)
add_executable(tcp_framing_e2e_tests tcp_framing_e2e_test.cc)
target_link_libraries(tcp_framing_e2e_tests PRIVATE netbase GTest::gtest GTest::gtest_main pthread)
target_compile_definitions(tcp_framing_e2e_tests PRIVATE TOVO_FRAME_PEER="$<TARGET_FILE:frame_peer>")
add_dependencies(tcp_framing_e2e_tests frame_peer)
gtest_discover_tests(tcp_framing_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
