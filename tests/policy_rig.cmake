# The policy's call manager, per-call records and call-detail records over
# the real call stack: the policy call peer in hosts A and B of the two-host
# rig (p2prig.cmake), signed in to its Prosody.
if(TARGET basepolicy)
  # What the peer programs that carry calls on the policy core share.
  add_library(policypeer STATIC support/policypeer.cc)
  target_include_directories(policypeer PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(policypeer PUBLIC basepolicy moxxmpp netbase pthread)
  add_executable(policy_call_peer support/policy_call_peer.cc)
  target_link_libraries(policy_call_peer PRIVATE policypeer GTest::gtest)
  add_executable(policy_calls_rig_e2e_tests policy_calls_rig_e2e_test.cc)
  target_include_directories(policy_calls_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(policy_calls_rig_e2e_tests PRIVATE xmllite xmpp GTest::gtest
                        GTest::gtest_main pthread)
  target_compile_definitions(policy_calls_rig_e2e_tests
                             PRIVATE TOVO_POLICY_CALL_PEER="$<TARGET_FILE:policy_call_peer>")
  add_dependencies(policy_calls_rig_e2e_tests policy_call_peer)
  foreach(name Robot Capabilities Refused SecondCall MinuteLong)
    set(filter_Robot "*ACallToARobotGetsItsAttachments*")
    set(filter_Capabilities "*EachCapabilityNeedsBothEnds*")
    set(filter_Refused "*ARefusedCallCloses*")
    set(filter_SecondCall "*ASecondCallWhileOneIsTracked*")
    set(filter_MinuteLong "*AMinuteLongCallLeavesItsRecords*")
    add_test(NAME policy_calls_rig_${name}
      COMMAND $<TARGET_FILE:policy_calls_rig_e2e_tests> --gtest_filter=${filter_${name}})
    set_tests_properties(policy_calls_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                         SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK p2p_rig
                         ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  endforeach()
endif()
