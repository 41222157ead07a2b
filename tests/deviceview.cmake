# The robot's device panel and the call's diagnostics window over the
# desktop policy, its proxies and the model, on the test bed's Prosody and
# ejabberd with the robot-call peer (offscreen widgets, screenshots kept in
# the build tree). Its rig rows run in host A of the two-host rig
# (p2prig_deviceview.cmake) and skip here.
if(TARGET tovodesktop AND TARGET desktoppolicy)
  add_executable(uideviceview_e2e_tests ui_deviceview_e2e_test.cc ui_debugdialog_e2e_test.cc
                 ui_deviceview_rig_e2e_test.cc support/xmpppeer.cc)
  set_target_properties(uideviceview_e2e_tests PROPERTIES AUTOMOC ON)
  target_include_directories(uideviceview_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(uideviceview_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/deviceview_e2e"
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>")
  add_dependencies(uideviceview_e2e_tests robot_call_peer)
  target_link_libraries(uideviceview_e2e_tests PRIVATE tovodesktop chatwindows callview desktoppanes
    desktopoverlay desktopdrive desktopshell commonui
    application desktoppolicy moxxmpp netbase Qt5::Test GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(uideviceview_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers)
  tovo_discovered_tests_environment(uideviceview_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()
