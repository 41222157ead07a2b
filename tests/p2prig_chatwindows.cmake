# The chat windows' program (callview.cmake) as alice in host A of the
# two-host rig (p2prig.cmake), on an X server in memory started in that
# host, with hana in host B; the discovered rig cases skip outside the rig.
find_program(TOVO_XVFB_RUN xvfb-run)
if(TARGET uichatwindows_e2e_tests AND TOVO_XVFB_RUN)
  add_test(NAME uichatwindows_rig
    COMMAND ${TOVO_RIG_SCRIPT} exec ${TOVO_RIG_DIR} a
            ${TOVO_XVFB_RUN} -a -s "-screen 0 1280x800x24"
            $<TARGET_FILE:uichatwindows_e2e_tests> --gtest_filter=Rig/*)
  set_tests_properties(uichatwindows_rig PROPERTIES FIXTURES_REQUIRED p2p_rig
    SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK p2p_rig
    ENVIRONMENT "${TOVO_RIG_TEST_ENV};QT_QPA_PLATFORM=xcb;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
endif()
