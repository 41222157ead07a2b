# The p2p transport channel on real loopback sockets: two channels over UDP
# and TCP, a relay path through the test bed's coturn, a black-holing path
# (real speed) and a hostile UDP peer.
add_executable(p2p_channel_e2e_tests p2p_channel_e2e_test.cc)
target_link_libraries(p2p_channel_e2e_tests PRIVATE p2pclient GTest::gtest GTest::gtest_main
                      pthread)
gtest_discover_tests(p2p_channel_e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED coturn ENVIRONMENT "TOVO_COTURN_ENV=${TOVO_COTURN_ENV}")
