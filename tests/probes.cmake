# The port test's probes against the test bed's real servers: Prosody and
# ejabberd (XMPP), coturn (STUN), nginx with the test CA (HTTP, HTTPS),
# netpeers' TCP echo and openssl s_server peers, and openssl s_server
# instances the tests start themselves (-www, another address).
if(TARGET desktopdiag)
  add_executable(probes_e2e_tests probes_e2e_test.cc)
  target_include_directories(probes_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(probes_e2e_tests PRIVATE desktopdiag GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(probes_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  # gtest_discover_tests' PROPERTIES keeps only the first of a list, so the
  # four fixtures are given once the tests are known.
  set(fixtures_file ${CMAKE_CURRENT_BINARY_DIR}/probes_e2e_tests_fixtures.cmake)
  file(WRITE ${fixtures_file} "foreach(test IN LISTS probes_e2e_tests_TESTS)\n"
       "  set_tests_properties(\"\${test}\" PROPERTIES FIXTURES_REQUIRED "
       "\"xmppservers;coturn;http_testbed;netpeers\")\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${fixtures_file})
  tovo_discovered_tests_environment(probes_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed"
    "TOVO_COTURN_ENV=${TOVO_COTURN_ENV}"
    "TOVO_HTTP_ENV=${TOVO_HTTP_ENV}"
    "TOVO_NETPEERS_ENV=${TOVO_NETPEERS_ENV}")
endif()
