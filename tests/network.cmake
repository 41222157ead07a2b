# The network manager inside a network namespace joined by a veth pair.
add_executable(network_netns_e2e_test network_netns_e2e_test.cc)
target_link_libraries(network_netns_e2e_test PRIVATE netbase GTest::gtest GTest::gtest_main pthread)
add_test(NAME network_netns_lists_veth
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/testbed/netns_run.sh
          $<TARGET_FILE:network_netns_e2e_test>)
set_tests_properties(network_netns_lists_veth PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
