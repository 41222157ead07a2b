# The demo of ./scripts/run.sh. Its peers on the test bed's Prosody: bob as
# the robot-call peer echoes demo's chat and takes her file into his private
# folder (tests/testbed/demo_peers_check.sh); it signs demo in beside the
# desktop tests' demo, so it takes their lock.
if(TARGET robot_call_peer AND TARGET policy_share_peer)
  add_test(NAME demo_peers_check
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/demo_peers_check.sh $<TARGET_FILE:robot_call_peer>
            $<TARGET_FILE:policy_share_peer> ${CMAKE_BINARY_DIR}/testbed/prosody/prosody.env)
  set_tests_properties(demo_peers_check PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED prosody
                       RESOURCE_LOCK demo)
endif()
