# The IM session end to end: the session library against the test bed's
# Prosody and ejabberd, directly and through the controllable TCP relay.
if(TARGET moxxmpp)
  add_executable(im_session_e2e_tests im_session_e2e_test.cc support/tcprelay.cc
    support/xmpppeer.cc)
  target_link_libraries(im_session_e2e_tests PRIVATE moxxmpp
    GTest::gtest GTest::gtest_main pthread)
  # The real-speed timer tests wait for the 60 s login time-out.
  gtest_discover_tests(im_session_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 200 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
