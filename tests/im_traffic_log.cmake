# The traffic log end to end: a session of the IM library signs in and
# writes, and a plain client writes to it, with the log file at the most
# detailed level, against the test bed's Prosody and ejabberd.
if(TARGET moxxmpp)
  add_executable(im_traffic_log_e2e_tests im_traffic_log_e2e_test.cc support/xmpppeer.cc)
  target_link_libraries(im_traffic_log_e2e_tests PRIVATE moxxmpp xmpplogin OpenSSL::SSL
    OpenSSL::Crypto GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(im_traffic_log_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
