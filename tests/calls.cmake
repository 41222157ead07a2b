# Calls between two instances of the call library on the test bed's Prosody
# and ejabberd: the call managers of two IM sessions of one process, one
# over the synthetic engine and one over the loopback engine.
if(TARGET basepolicy)
  add_executable(calls_e2e_tests calls_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(calls_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(calls_e2e_tests PRIVATE basepolicy moxxmpp sessionphone p2pbase xmpplogin netbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(calls_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
