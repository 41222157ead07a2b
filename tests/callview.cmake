# The call view and the pivot pad over the desktop policy, its proxies and
# the model, on the test bed's Prosody and ejabberd (offscreen widgets,
# screenshots kept in the build tree).
if(TARGET callview AND TARGET desktoppolicy)
  tovo_add_server_e2e_tests(uicallview_e2e_tests ui_callview_e2e_test.cc support/xmpppeer.cc AUTOMOC
    LIBS callview commonui desktoppanes desktopoverlay desktopdrive application desktoppolicy
      moxxmpp netbase Qt5::Test
    PEERS robot_call_peer SCREENSHOTS callview
    DEFINITIONS TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()


# The chat windows: their calls with hana and the robot peer, on the test
# bed's Prosody and ejabberd (offscreen; the transcripts are Qt WebEngine
# pages, read back by script).
if(TARGET chatwindows AND TARGET desktoppolicy)
  add_executable(uichatwindows_e2e_tests ui_chatwindows_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(uichatwindows_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(uichatwindows_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/chatwindows"
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>"
    TOVO_POLICY_CALL_PEER="$<TARGET_FILE:policy_call_peer>")
  add_dependencies(uichatwindows_e2e_tests robot_call_peer policy_call_peer)
  target_link_libraries(uichatwindows_e2e_tests PRIVATE chatwindows callview commonui desktoppanes
    desktopoverlay desktopdrive desktopshell application desktoppolicy moxxmpp netbase Qt5::Test
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(uichatwindows_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers RUN_SERIAL TRUE)
  tovo_discovered_tests_environment(uichatwindows_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()

# The remote video window over the desktop policy, on the test bed's
# Prosody and ejabberd, driving the robot-call peer (offscreen); its rig
# cases (p2prig_videowindow.cmake) skip here.
if(TARGET desktopoverlay AND TARGET desktoppolicy)
  find_program(TOVO_XDOTOOL xdotool)
  add_executable(uivideowindow_e2e_tests ui_videowindow_e2e_test.cc ui_videowindow_rig_e2e_test.cc
                 support/xmpppeer.cc)
  target_include_directories(uivideowindow_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(uivideowindow_e2e_tests PRIVATE
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>" TOVO_XDOTOOL="${TOVO_XDOTOOL}")
  add_dependencies(uivideowindow_e2e_tests robot_call_peer)
  target_link_libraries(uivideowindow_e2e_tests PRIVATE desktopoverlay desktoppanes desktopdrive
    application desktoppolicy moxxmpp netbase Qt5::Test GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(uivideowindow_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers)
  tovo_discovered_tests_environment(uivideowindow_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()
