# Jingle sessions over real XMPP streams: two IM sessions and a scripted
# peer, signed in to the test bed's Prosody and ejabberd.
if(TARGET moxxmpp)
  add_executable(jingle_session_e2e_tests jingle_session_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(jingle_session_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(jingle_session_e2e_tests PRIVATE moxxmpp p2pbase
    GTest::gtest GTest::gtest_main pthread)
  # The real-speed run waits for the 15 s answer time.
  gtest_discover_tests(jingle_session_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
