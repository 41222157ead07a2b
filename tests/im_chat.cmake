# Chat end to end: two sessions of the IM library against the test bed's
# Prosody and ejabberd, directly and through the controllable TCP relay.
# The tests share the chat accounts, so they run one at a time.
if(TARGET moxxmpp)
  add_executable(im_chat_e2e_tests im_chat_e2e_test.cc support/tcprelay.cc
    support/xmpppeer.cc)
  target_link_libraries(im_chat_e2e_tests PRIVATE moxxmpp OpenSSL::SSL OpenSSL::Crypto GTest::gtest
    GTest::gtest_main pthread)
  gtest_discover_tests(im_chat_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers RESOURCE_LOCK chat_accounts
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
