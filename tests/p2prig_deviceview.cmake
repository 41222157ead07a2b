# The device pane and the diagnostics window over a real call between the
# rig's hosts: the pane's program itself runs in host A as alice, the
# robot-call peer in host B (the program is made in deviceview.cmake).
if(TARGET uideviceview_e2e_tests)
  add_test(NAME uideviceview_rig_e2e
    COMMAND ${TOVO_RIG_SCRIPT} exec ${TOVO_RIG_DIR} a
            $<TARGET_FILE:uideviceview_e2e_tests> --gtest_filter=UiDeviceViewRigE2eTest.*)
  set_tests_properties(uideviceview_rig_e2e PROPERTIES FIXTURES_REQUIRED p2p_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK p2p_rig
                       ENVIRONMENT "${TOVO_RIG_TEST_ENV};QT_QPA_PLATFORM=offscreen")
endif()
