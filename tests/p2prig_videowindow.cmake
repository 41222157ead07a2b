# The remote video window's program (callview.cmake) as alice in host A of
# the two-host rig (p2prig.cmake), on an X server in memory started in that
# host, in a video call with the robot-call peer in host B (carol there
# too); xdotool's pointer and keys and SDL's virtual pad drive it.
find_program(TOVO_XVFB_RUN xvfb-run)
if(TARGET uivideowindow_e2e_tests AND TOVO_XVFB_RUN AND TOVO_XDOTOOL)
  add_test(NAME uivideowindow_rig
    COMMAND ${TOVO_RIG_SCRIPT} exec ${TOVO_RIG_DIR} a
            ${TOVO_XVFB_RUN} -a -s "-screen 0 1280x800x24"
            $<TARGET_FILE:uivideowindow_e2e_tests> --gtest_filter=UiVideoWindowRigE2eTest.*)
  set_tests_properties(uivideowindow_rig PROPERTIES FIXTURES_REQUIRED p2p_rig
    SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK p2p_rig
    ENVIRONMENT "${TOVO_RIG_TEST_ENV};QT_QPA_PLATFORM=xcb")
endif()
