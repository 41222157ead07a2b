# End-to-end tests of the desktop program: its main window over the real
# desktop policy against the test bed's Prosody and ejabberd with the robot
# peer, and TovoApp itself as a child process; each run on a private session
# bus with a gnome-keyring and in private XDG folders
# (testbed/keyring_session.sh), on Qt's offscreen platform.
if(TARGET tovodesktop AND TARGET TovoApp)
  add_executable(desktopapp_e2e_tests desktop_app_e2e_test.cc support/tcprelay.cc
                 support/readability.cc)
  set_target_properties(desktopapp_e2e_tests PROPERTIES AUTOMOC ON)
  target_include_directories(desktopapp_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(desktopapp_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVO_APP_PATH="$<TARGET_FILE:TovoApp>" TOVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  target_link_libraries(desktopapp_e2e_tests PRIVATE tovodesktop chatwindows callview desktoppanes
    desktopoverlay desktopdrive desktopshell commonui GTest::gtest GTest::gtest_main
                        pthread)
  add_dependencies(desktopapp_e2e_tests TovoApp)
  # Every run (the listing too) on its own session bus with a keyring.
  set_target_properties(desktopapp_e2e_tests PROPERTIES
    CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/testbed/keyring_session.sh)
  # demo's sign-ins and the robot peer mirla-d1 belong to these tests (and to
  # ./scripts/run.sh): one at a time.
  gtest_discover_tests(desktopapp_e2e_tests DISCOVERY_TIMEOUT 60
    TEST_PREFIX "desktopapp."
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers RESOURCE_LOCK demo)
  tovo_discovered_tests_environment(desktopapp_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()

# The readability tests once more on a real X server (Xvfb without a
# window manager, as a bare desktop session starts): the screenshots in
# <build>/screenshots are then the X server's rendering, and a window
# gets the keyboard only when the program asks for it.
find_program(TOVO_XVFB_RUN xvfb-run)
if(TARGET desktopapp_e2e_tests AND TOVO_XVFB_RUN)
  add_test(NAME desktopapp_xvfb_readability
    COMMAND ${TOVO_XVFB_RUN} -a -s "-screen 0 1280x800x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/testbed/keyring_session.sh $<TARGET_FILE:desktopapp_e2e_tests>
            --gtest_filter=Prosody/DesktopAppProsodyTest.EveryTextFits*:Prosody/DesktopAppProsodyTest.TheHelpButton*)
  set_tests_properties(desktopapp_xvfb_readability PROPERTIES
    TIMEOUT 240 FIXTURES_REQUIRED xmppservers RESOURCE_LOCK demo
    ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed;QT_QPA_PLATFORM=xcb")
endif()

# What a start of ./scripts/run.sh builds: TovoApp and the robot-call peer
# alone, with the jobs CMAKE_BUILD_PARALLEL_LEVEL gives (its cmake calls
# recorded, never run).
add_test(NAME desktopapp_run_builds_only_the_program
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_build_check.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(desktopapp_run_builds_only_the_program PROPERTIES TIMEOUT 120)

# cmake --install of this tree into a temporary prefix: the program, its
# libraries found from there, the desktop entry for tovo: links, the icons.
if(TARGET TovoApp)
  add_test(NAME desktopapp_install_check
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install_check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktopapp_install_check PROPERTIES TIMEOUT 120)
endif()
