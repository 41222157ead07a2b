# Phone sessions between two client instances on the test bed's Prosody and
# ejabberd, with the phone session client over the fake media engines.
if(TARGET moxxmpp)
  add_executable(phone_call_e2e_tests phone_call_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(phone_call_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(phone_call_e2e_tests PRIVATE moxxmpp sessionphone p2pbase
                        GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(phone_call_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
