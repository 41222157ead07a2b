# The options panel's device page over the desktop policy on the media
# library's engines (the ALSA layer's paced stand-ins, the test-pattern
# camera), its proxies and the model, on the test bed's Prosody and ejabberd
# with the robot-call peer (offscreen, screenshots kept in the build tree).
if(TARGET tovodesktop AND TARGET desktoppolicy)
  add_executable(uidevicepage_e2e_tests ui_devicepage_e2e_test.cc)
  target_include_directories(uidevicepage_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(uidevicepage_e2e_tests PRIVATE
    TOVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/devicepage_e2e"
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>")
  add_dependencies(uidevicepage_e2e_tests robot_call_peer)
  target_link_libraries(uidevicepage_e2e_tests PRIVATE tovodesktop chatwindows callview desktoppanes
    desktopoverlay desktopdrive desktopshell commonui
    application desktoppolicy moxxmpp netbase Qt5::Test GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(uidevicepage_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers)
  tovo_discovered_tests_environment(uidevicepage_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()
