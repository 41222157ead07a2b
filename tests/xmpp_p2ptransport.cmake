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
