# The HTTP test bed: one private nginx (plain, TLS with the test CA, WebDAV
# PUT, redirects, cacheable documents) and one tinyproxy (Basic proxy
# authentication) for every end-to-end HTTP test, started and stopped by
# CTest fixtures. Tests find ports, the CA file and the proxy account in the
# file named by TOVO_HTTP_ENV.
set(TOVO_HTTP_DIR ${CMAKE_BINARY_DIR}/testbed/http)
set(TOVO_HTTP_ENV ${TOVO_HTTP_DIR}/http.env)

add_test(NAME http_testbed_start
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/nginx.sh start ${TOVO_HTTP_DIR})
set_tests_properties(http_testbed_start PROPERTIES FIXTURES_SETUP http_testbed TIMEOUT 60)
add_test(NAME http_testbed_stop
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/nginx.sh stop ${TOVO_HTTP_DIR})
set_tests_properties(http_testbed_stop PROPERTIES FIXTURES_CLEANUP http_testbed TIMEOUT 60)

file(GLOB http_e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/http_*_e2e_test.cc)
if(http_e2e_sources)
  add_executable(http_e2e_tests ${http_e2e_sources} support/http_test_env.cc)
  target_include_directories(http_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(http_e2e_tests PRIVATE netbase GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(http_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED http_testbed
               ENVIRONMENT "TOVO_HTTP_ENV=${TOVO_HTTP_ENV}")
endif()
