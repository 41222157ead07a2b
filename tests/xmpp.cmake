# The XMPP test bed: one private Prosody for every end-to-end XMPP test,
# started and stopped by CTest fixtures. Tests find its ports, domains, CA
# file and accounts in the file named by TOVO_PROSODY_ENV.
set(TOVO_PROSODY_DIR ${CMAKE_BINARY_DIR}/testbed/prosody)
set(TOVO_PROSODY_ENV ${TOVO_PROSODY_DIR}/prosody.env)

add_test(NAME xmpp_prosody_start
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/prosody.sh start ${TOVO_PROSODY_DIR})
set_tests_properties(xmpp_prosody_start PROPERTIES FIXTURES_SETUP prosody TIMEOUT 60)
add_test(NAME xmpp_prosody_stop
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/prosody.sh stop ${TOVO_PROSODY_DIR})
set_tests_properties(xmpp_prosody_stop PROPERTIES FIXTURES_CLEANUP prosody TIMEOUT 60)

add_test(NAME xmpp_prosody_starttls_check
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/prosody_check.sh ${TOVO_PROSODY_DIR})
set_tests_properties(xmpp_prosody_starttls_check PROPERTIES FIXTURES_REQUIRED prosody TIMEOUT 60)

# The end-to-end tests of the XMPP client need the client libraries.
if(TARGET xmpplogin AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/xmpp_login_e2e_test.cc)
  add_executable(xmpp_e2e_tests xmpp_login_e2e_test.cc)
  target_link_libraries(xmpp_e2e_tests PRIVATE xmpplogin xmpp netbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(xmpp_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED prosody
               ENVIRONMENT "TOVO_PROSODY_ENV=${TOVO_PROSODY_ENV}")
endif()
