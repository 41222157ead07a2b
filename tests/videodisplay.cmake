# The video display end to end: engine A's test pattern over UDP into
# engine B's window, read back from the picture B paints.
if(TARGET MediacoreInternals AND TOVO_BUILD_TESTS)
  add_executable(mediacore_videodisplay_e2e_tests mediacore_videodisplay_e2e_test.cc
                 ${CMAKE_SOURCE_DIR}/Common/Application/tests/lsan_defaults.cc)
  target_include_directories(mediacore_videodisplay_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(mediacore_videodisplay_e2e_tests PRIVATE MediacoreInternals Qt5::Widgets
                        GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(mediacore_videodisplay_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 150 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
# Once more on a real X server: the screenshot is the X server's pixels.
find_program(TOVO_XVFB_RUN xvfb-run)
find_program(TOVO_DBUS_RUN_SESSION dbus-run-session)
if(TARGET mediacore_videodisplay_e2e_tests AND TOVO_XVFB_RUN AND TOVO_DBUS_RUN_SESSION)
  add_test(NAME mediacore_videodisplay_xvfb
    COMMAND ${TOVO_XVFB_RUN} -a -s "-screen 0 1280x800x24"
            ${TOVO_DBUS_RUN_SESSION} -- $<TARGET_FILE:mediacore_videodisplay_e2e_tests>
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(mediacore_videodisplay_xvfb PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb" TIMEOUT 150)
endif()
