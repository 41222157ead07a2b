# File-share offers over real XMPP streams: two IM sessions with the
# file-share session client, signed in to the test bed's Prosody and ejabberd.
if(TARGET moxxmpp AND TARGET sessionfileshare)
  add_executable(fileshare_session_e2e_tests fileshare_session_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(fileshare_session_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(fileshare_session_e2e_tests PRIVATE moxxmpp sessionfileshare p2pbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(fileshare_session_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
# The IM library's file-share manager and transfer objects between two IM
# sessions signed in to the test bed's Prosody and ejabberd (signalling only).
if(TARGET moxxmpp)
  add_executable(fileshare_manager_e2e_tests fileshare_manager_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(fileshare_manager_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(fileshare_manager_e2e_tests PRIVATE moxxmpp sessionfileshare p2pbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(fileshare_manager_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
# File shares over the real p2p transport between two client instances on
# the same servers, gathering on this host.
if(TARGET moxxmpp AND TARGET sessionfileshare)
  add_executable(fileshare_transport_e2e_tests fileshare_transport_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(fileshare_transport_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(fileshare_transport_e2e_tests PRIVATE moxxmpp sessionfileshare p2pbase
    OpenSSL::Crypto GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(fileshare_transport_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
