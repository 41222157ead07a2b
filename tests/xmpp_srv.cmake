# The SRV lookup against a private dnsmasq in a network namespace made by the
# test bed's script (root only; skipped otherwise).
if(TARGET moxxmpp)
  add_executable(srv_lookup_e2e_tests srv_lookup_e2e_test.cc)
  target_link_libraries(srv_lookup_e2e_tests PRIVATE moxxmpp GTest::gtest GTest::gtest_main pthread)
  add_test(NAME srv_lookup_netns
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/srv_dns_run.sh
                   $<TARGET_FILE:srv_lookup_e2e_tests>)
  set_tests_properties(srv_lookup_netns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
