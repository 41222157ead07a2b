# The robot's end of the call window and robot-control tests: the
# robot-call peer (its calls on the policy core, through the peer support
# library of policy_rig.cmake), and its test from plain clients.
# Its real media (--real-media) are the desktop program's engine pair over
# Mediacore's code, whose test-pattern camera also draws its snapshot
# picture (the shared library hides the camera); the encoder's parameter
# file is the one videorig.cmake puts beside it.
if(TARGET moxxmpp AND TARGET policypeer AND TARGET MediacoreInternals)
  add_executable(robot_call_peer support/robot_call_peer_main.cc support/robot_call_peer.cc
                 support/robotpeershares.cc support/robotpeersnapshots.cc
                 support/robotmedia.cc ${CMAKE_SOURCE_DIR}/Desktop/policy/dsmmenginewrapper.cc
                 support/xmpppeer.cc)
  target_link_libraries(robot_call_peer PRIVATE policypeer MediacoreInternals xmpplogin GTest::gtest)
  target_compile_definitions(robot_call_peer PRIVATE
    TOVO_ROBOT_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/testbed/robot_peer.py")
  if(TOVO_BUILD_TESTS)
    add_executable(robot_call_peer_e2e_tests robot_call_peer_e2e_test.cc support/xmpppeer.cc)
    target_include_directories(robot_call_peer_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(robot_call_peer_e2e_tests PRIVATE
      TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>")
    target_link_libraries(robot_call_peer_e2e_tests PRIVATE moxxmpp xmpplogin
      GTest::gtest GTest::gtest_main pthread)
    add_dependencies(robot_call_peer_e2e_tests robot_call_peer)
    gtest_discover_tests(robot_call_peer_e2e_tests DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers)
    tovo_discovered_tests_environment(robot_call_peer_e2e_tests
      "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
  endif()
endif()

# The robot-call peer in host B of the two-host rig (p2prig.cmake).
if(TARGET robot_call_peer AND TARGET p2p_call_peer)
  add_executable(robot_call_peer_rig_e2e_tests robot_call_peer_rig_e2e_test.cc)
  target_include_directories(robot_call_peer_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(robot_call_peer_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(robot_call_peer_rig_e2e_tests PRIVATE
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>" TOVO_CALL_PEER="$<TARGET_FILE:p2p_call_peer>")
  add_dependencies(robot_call_peer_rig_e2e_tests robot_call_peer p2p_call_peer)
  add_test(NAME robot_call_peer_rig COMMAND $<TARGET_FILE:robot_call_peer_rig_e2e_tests>)
  set_tests_properties(robot_call_peer_rig PROPERTIES FIXTURES_REQUIRED p2p_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK p2p_rig
                       ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
endif()

# Robot motion over a real call in the rig: alice's desktop policy in host A
# (the motion call peer) drives the robot-call peer in host B.
if(TARGET robot_call_peer AND TARGET desktoppolicy)
  add_executable(motion_call_peer support/motion_call_peer_main.cc support/motion_call_peer.cc
                 support/xmpppeer.cc)
  target_link_libraries(motion_call_peer PRIVATE desktoppolicy policypeer xmpplogin GTest::gtest)
  add_executable(motion_rig_e2e_tests motion_rig_e2e_test.cc)
  target_include_directories(motion_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(motion_rig_e2e_tests PRIVATE xmllite xmpp GTest::gtest GTest::gtest_main
                        pthread)
  target_compile_definitions(motion_rig_e2e_tests PRIVATE
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>"
    TOVO_MOTION_CALL_PEER="$<TARGET_FILE:motion_call_peer>"
    TOVO_ROBOT_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/testbed/robot_peer.py")
  add_dependencies(motion_rig_e2e_tests robot_call_peer motion_call_peer)
  foreach(name Stream Channel NoAnswer NextCall Release Values Restart Ringing Scripted Reports
          Stranger CameraTilt CameraDrag CameraChannel CameraSwitch CameraScripted Switching)
    set(filter_Restart "*AfterProsodyRestarted*")
    set(filter_Release "*AReleaseDuringADrive*")
    set(filter_Values "*ADriveOfNaNOrInfinity*")
    set(filter_Switching "*SwitchingNetworksPauses*")
    set(filter_CameraScripted "ScriptedRobotTest.*")
    set(filter_CameraTilt "*TheCameraTiltIsThrottled*")
    set(filter_CameraDrag "*ACameraDragGives*")
    set(filter_CameraChannel "*AcceptsTheCameraChannel*")
    set(filter_CameraSwitch "*ACameraSwitchHalfPauses*")
    set(filter_Stranger "*AStrangersReports*")
    set(filter_Reports "*TheRobotsReportsReach*")
    set(filter_Scripted "*TheScriptedRobotAnswers*")
    set(filter_NextCall "*AfterACallHungUp*")
    set(filter_Ringing "*WhileTheCallRings*")
    set(filter_Stream "*WithoutTheChannelDrives*")
    set(filter_Channel "*ThroughTheChannelDrives*")
    set(filter_NoAnswer "*WithoutAnAnswer*")
    add_test(NAME motion_rig_${name}
      COMMAND $<TARGET_FILE:motion_rig_e2e_tests> --gtest_filter=${filter_${name}})
    set_tests_properties(motion_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                         SKIP_RETURN_CODE 77 TIMEOUT 180 RESOURCE_LOCK p2p_rig
                         ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  endforeach()
  add_test(NAME motion_calls_Servers
    COMMAND $<TARGET_FILE:motion_rig_e2e_tests> --gtest_filter=Servers/*)
  set_tests_properties(motion_calls_Servers PROPERTIES FIXTURES_REQUIRED xmppservers TIMEOUT 180
                       ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
