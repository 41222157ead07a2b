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

# The README's first command as the CI smoke test: ./scripts/run.sh on this
# tree (its own Prosody, robot and bob, a fresh desktop user, Xvfb without a
# display) shows the robot online within 30 s, then calls it, sees its video,
# hangs up and chats with bob through the automation server, whose fixed
# port (127.0.0.1:10846) no other test may hold meanwhile. The same smoke on
# a machine with only loopback (a network namespace of its own, root only)
# reports the call steps skipped with the reason.
if(TARGET TovoApp AND TARGET robot_call_peer)
  set(run_check env TOVO_RUN_CHECK=1 TOVO_RUN_NO_BUILD=1 TOVO_BUILD_DIR=${CMAKE_BINARY_DIR})
  add_test(NAME desktopapp_run_smoke COMMAND ${run_check} ${CMAKE_SOURCE_DIR}/scripts/run.sh)
  add_test(NAME desktopapp_run_smoke_loopback
    COMMAND ${run_check} ${CMAKE_CURRENT_SOURCE_DIR}/run_loopback_check.sh ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR})
  # The same run ended by SIGTERM in the call, once the robot's video has
  # arrived: status 0, and no sanitizer or runtime report in the program's
  # output (a timer of the call's channels once used a clock already gone).
  add_test(NAME desktopapp_run_sigterm_mid_call
    COMMAND ${run_check} TOVO_RUN_TERM_MID_CALL=1 ${CMAKE_SOURCE_DIR}/scripts/run.sh)
  set_tests_properties(desktopapp_run_smoke desktopapp_run_smoke_loopback
                       desktopapp_run_sigterm_mid_call
                       PROPERTIES TIMEOUT 180 RESOURCE_LOCK run_desktop)
  set_tests_properties(desktopapp_run_smoke desktopapp_run_sigterm_mid_call
                       PROPERTIES RUN_SERIAL TRUE)
  set_tests_properties(desktopapp_run_smoke_loopback PROPERTIES SKIP_RETURN_CODE 77)
endif()
