# The real peers of the socket adapter and TLS tests: openssl s_server with a
# good and an expired certificate of a test CA, a TCP echo server, tinyproxy
# (CONNECT with Basic proxy authentication) and dante (SOCKS5 with user name
# and password), started and stopped by CTest fixtures. Tests find their
# ports, the CA file and the credentials in the file named by TOVO_NETPEERS_ENV.
set(TOVO_NETPEERS_DIR ${CMAKE_BINARY_DIR}/testbed/netpeers)
set(TOVO_NETPEERS_ENV ${TOVO_NETPEERS_DIR}/netpeers.env)

add_test(NAME netpeers_start
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/netpeers.sh start ${TOVO_NETPEERS_DIR})
set_tests_properties(netpeers_start PROPERTIES FIXTURES_SETUP netpeers TIMEOUT 60)
add_test(NAME netpeers_stop
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/netpeers.sh stop ${TOVO_NETPEERS_DIR})
set_tests_properties(netpeers_stop PROPERTIES FIXTURES_CLEANUP netpeers TIMEOUT 60)

file(GLOB netpeers_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/netpeers/*_test.cc)
if(netpeers_tests)
  find_package(OpenSSL 3 REQUIRED)
  add_executable(netpeers_e2e_tests ${netpeers_tests})
  target_link_libraries(netpeers_e2e_tests PRIVATE netbase OpenSSL::SSL OpenSSL::Crypto
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(netpeers_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED netpeers
               ENVIRONMENT "TOVO_NETPEERS_ENV=${TOVO_NETPEERS_ENV}")
endif()
