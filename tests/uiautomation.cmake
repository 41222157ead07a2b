# The local automation server over alice's desktop policy, its proxies and
# the model on the test bed's Prosody and ejabberd, with the robot-call
# peer as the robot and the Python client of the test code
# (support/automation_client.py) as the user's other program (offscreen).
# One at a time: a call goes to the robot account's first resource, which
# must be this test's peer, not another test's mirla-r1.
if(TARGET desktoppanes AND TARGET desktoppolicy AND TARGET robot_call_peer)
  add_executable(automation_e2e_tests automation_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(automation_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(automation_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>")
  add_dependencies(automation_e2e_tests robot_call_peer)
  target_link_libraries(automation_e2e_tests PRIVATE desktoppanes desktopdrive application
    desktoppolicy moxxmpp netbase GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(automation_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers RUN_SERIAL TRUE)
  tovo_discovered_tests_environment(automation_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()

# Its chat-window commands through the desktop session's chat windows, on
# Prosody with the test bed's scripted peer as hana (offscreen; Qt
# WebEngine pages).
if(TARGET tovodesktop AND TARGET desktoppolicy AND TARGET robot_call_peer)
  add_executable(automation_windows_e2e_tests automation_windows_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(automation_windows_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(automation_windows_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>")
  add_dependencies(automation_windows_e2e_tests robot_call_peer)
  target_link_libraries(automation_windows_e2e_tests PRIVATE tovodesktop chatwindows callview
    desktoppanes desktopoverlay desktopdrive desktopshell commonui application desktoppolicy moxxmpp
    netbase GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(automation_windows_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers RUN_SERIAL TRUE)
  tovo_discovered_tests_environment(automation_windows_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()
