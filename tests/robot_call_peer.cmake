# The robot's end of the call window tests: the robot-call peer, a program
# of its own (the policy call manager's answering program carries the
# calls), and its test from plain clients.
if(TARGET moxxmpp)
  add_executable(robot_call_peer support/robot_call_peer.cc support/xmpppeer.cc)
  target_include_directories(robot_call_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(robot_call_peer PRIVATE moxxmpp xmpplogin pthread)
  if(TOVO_BUILD_TESTS)
    add_executable(robot_call_peer_e2e_tests robot_call_peer_e2e_test.cc support/xmpppeer.cc)
    target_include_directories(robot_call_peer_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(robot_call_peer_e2e_tests PRIVATE
      TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>")
    target_link_libraries(robot_call_peer_e2e_tests PRIVATE moxxmpp xmpplogin
      GTest::gtest GTest::gtest_main pthread)
    add_dependencies(robot_call_peer_e2e_tests robot_call_peer)
    gtest_discover_tests(robot_call_peer_e2e_tests DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers)
    tovo_discovered_tests_environment(robot_call_peer_e2e_tests
      "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
  endif()
endif()

# The robot-call peer in host B of the two-host rig (p2prig.cmake).
if(TARGET robot_call_peer AND TARGET p2p_call_peer)
  add_executable(robot_call_peer_rig_e2e_tests robot_call_peer_rig_e2e_test.cc)
  target_include_directories(robot_call_peer_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(robot_call_peer_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(robot_call_peer_rig_e2e_tests PRIVATE
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>" TOVO_CALL_PEER="$<TARGET_FILE:p2p_call_peer>")
  add_dependencies(robot_call_peer_rig_e2e_tests robot_call_peer p2p_call_peer)
  add_test(NAME robot_call_peer_rig COMMAND $<TARGET_FILE:robot_call_peer_rig_e2e_tests>)
  set_tests_properties(robot_call_peer_rig PROPERTIES FIXTURES_REQUIRED p2p_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK p2p_rig
                       ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
endif()
