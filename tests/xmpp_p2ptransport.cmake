# The p2p transport between two Jingle clients on the test bed's Prosody and ejabberd,
# with scripted channels on each client's worker thread.
if(TARGET moxxmpp AND TARGET p2pbase AND TARGET xmpplogin)
  add_executable(p2p_transport_e2e_tests p2p_transport_e2e_test.cc support/xmpppeer.cc)
  target_link_libraries(p2p_transport_e2e_tests PRIVATE moxxmpp p2pbase xmpplogin
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(p2p_transport_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()

# The relay candidate between two Jingle clients on the test bed's Prosody
# and ejabberd, allocated on a coturn of its own on the host's address (the
# servers' peers refuse loopback candidates) and checked through it.
if(TARGET moxxmpp AND TARGET p2pbase AND TARGET xmpplogin)
  set(TOVO_COTURN_HOST_DIR ${CMAKE_BINARY_DIR}/testbed/coturn-host)
  tovo_coturn_fixture(coturn_host stun_coturn_host ${TOVO_COTURN_HOST_DIR})
  set_tests_properties(stun_coturn_host_start PROPERTIES ENVIRONMENT COTURN_LISTEN=host)
  add_executable(turn_credentials_e2e_tests turn_credentials_e2e_test.cc support/xmpppeer.cc)
  target_link_libraries(turn_credentials_e2e_tests PRIVATE moxxmpp p2pbase xmpplogin
    GTest::gtest GTest::gtest_main pthread)
  # Two fixtures: added one by one, as a discovered test's list would be split.
  foreach(server prosody ejabberd)
    add_test(NAME turn_credentials_e2e_${server}
      COMMAND turn_credentials_e2e_tests --gtest_filter=*/${server})
    set_tests_properties(turn_credentials_e2e_${server} PROPERTIES TIMEOUT 120
      FIXTURES_REQUIRED "xmppservers;coturn_host"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed;TOVO_COTURN_ENV=${TOVO_COTURN_HOST_DIR}/coturn.env")
  endforeach()
endif()
