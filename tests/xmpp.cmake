# The XMPP test bed: one private Prosody and one private ejabberd for every
# end-to-end XMPP test, started and stopped by CTest fixtures. Tests find
# their ports, domains, CA files and accounts in the files named by
# TOVO_PROSODY_ENV and TOVO_EJABBERD_ENV, or in prosody/prosody.env and
# ejabberd/ejabberd.env under TOVO_TESTBED_DIR. Fixture xmppservers is both.
# Starts and stops server |name| of the test bed (tests/testbed/<name>.sh, in
# testbed/<name>) as fixture <name>, which is also part of xmppservers.
function(tovo_xmpp_server_fixture name start_timeout)
  set(dir ${CMAKE_BINARY_DIR}/testbed/${name})
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/testbed/${name}.sh)
  add_test(NAME xmpp_${name}_start COMMAND ${script} start ${dir})
  set_tests_properties(xmpp_${name}_start PROPERTIES
    FIXTURES_SETUP "${name};xmppservers" TIMEOUT ${start_timeout})
  add_test(NAME xmpp_${name}_stop COMMAND ${script} stop ${dir})
  set_tests_properties(xmpp_${name}_stop PROPERTIES
    FIXTURES_CLEANUP "${name};xmppservers" TIMEOUT 60)
endfunction()

set(TOVO_PROSODY_DIR ${CMAKE_BINARY_DIR}/testbed/prosody)
set(TOVO_PROSODY_ENV ${TOVO_PROSODY_DIR}/prosody.env)
tovo_xmpp_server_fixture(prosody 60)
# ejabberd's Erlang node takes longer to come up.
tovo_xmpp_server_fixture(ejabberd 120)

add_test(NAME xmpp_prosody_starttls_check
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/prosody_check.sh ${TOVO_PROSODY_DIR})
set_tests_properties(xmpp_prosody_starttls_check PROPERTIES FIXTURES_REQUIRED prosody TIMEOUT 60)

# The end-to-end tests of the XMPP client need the client libraries.
if(TARGET xmpplogin AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/xmpp_login_e2e_test.cc)
  add_executable(xmpp_e2e_tests xmpp_login_e2e_test.cc)
  target_link_libraries(xmpp_e2e_tests PRIVATE xmpplogin xmpp netbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(xmpp_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()

# Hostile servers on loopback, scripted by the tests themselves; one of them
# runs the login example as a child process and watches its memory.
if(TARGET xmpplogin AND TARGET xmpp_login)
  add_executable(xmpp_hostile_e2e_tests xmpp_hostile_server_e2e_test.cc)
  target_link_libraries(xmpp_hostile_e2e_tests PRIVATE xmpplogin xmpp netbase
    OpenSSL::SSL OpenSSL::Crypto GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(xmpp_hostile_e2e_tests PRIVATE
    TOVO_XMPP_LOGIN="$<TARGET_FILE:xmpp_login>")
  add_dependencies(xmpp_hostile_e2e_tests xmpp_login)
  gtest_discover_tests(xmpp_hostile_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# The IM roster against the test bed's Prosody and ejabberd.
if(TARGET moxxmpp)
  add_executable(im_roster_e2e_tests im_roster_e2e_test.cc)
  target_link_libraries(im_roster_e2e_tests PRIVATE moxxmpp OpenSSL::SSL OpenSSL::Crypto
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(im_roster_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
