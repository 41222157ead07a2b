# The transfer windows over the desktop policy, its proxies and the model on
# the test bed's Prosody and ejabberd: first over the scripted file-share
# manager, then with real files sent by a second program instance (the
# robot-call peer as hana). Offscreen; screenshots kept in the build tree.
if(TARGET callview AND TARGET desktoppanes AND TARGET desktoppolicy AND TARGET robot_call_peer)
  add_executable(uifiletransfer_e2e_tests ui_filetransfer_e2e_test.cc)
  target_include_directories(uifiletransfer_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(uifiletransfer_e2e_tests PRIVATE
    TOVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/filetransfer"
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>"
    TOVO_DEMO_SCENARIO="${CMAKE_CURRENT_SOURCE_DIR}/testbed/demo_robot.scenario")
  add_dependencies(uifiletransfer_e2e_tests robot_call_peer)
  # The program's pictures (the padlock) come with the device panes.
  target_link_libraries(uifiletransfer_e2e_tests PRIVATE callview commonui desktoppanes
    desktopoverlay desktopdrive application desktoppolicy basepolicy
    moxxmpp netbase GTest::gtest GTest::gtest_main pthread)
  # hana is the far end of every row: one server's rows at a time.
  gtest_discover_tests(uifiletransfer_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers RESOURCE_LOCK hana)
  tovo_discovered_tests_environment(uifiletransfer_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()
