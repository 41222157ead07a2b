# Calls' sessions over the real p2p transport that the IM library installs:
# two client instances on the main test bed's Prosody and ejabberd, and in
# hosts A and B of the two-host rig (p2prig.cmake) against its Prosody and
# coturn.
if(TARGET moxxmpp)
  add_executable(p2p_call_e2e_tests p2p_call_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(p2p_call_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(p2p_call_e2e_tests PRIVATE moxxmpp p2pbase GTest::gtest
                        GTest::gtest_main pthread)
  gtest_discover_tests(p2p_call_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()

if(TARGET moxxmpp)
  add_executable(p2p_call_peer support/p2p_call_peer.cc support/xmpppeer.cc)
  target_include_directories(p2p_call_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(p2p_call_peer PRIVATE moxxmpp sessionphone p2pbase pthread)
  add_executable(p2p_call_rig_e2e_tests p2p_call_rig_e2e_test.cc)
  target_include_directories(p2p_call_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(p2p_call_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(p2p_call_rig_e2e_tests
                             PRIVATE TOVO_CALL_PEER="$<TARGET_FILE:p2p_call_peer>")
  add_dependencies(p2p_call_rig_e2e_tests p2p_call_peer)
  foreach(name TwoDescriptions Blocked Flaps Monitor MonitorRelay MonitorSwitch)
    set(filter_Monitor "*SocketMonitorReportsAtTheRate*")
    set(filter_MonitorRelay "*SocketMonitorNamesTheRelay*")
    set(filter_MonitorSwitch "*SocketMonitorReportsAPathSwitch*")
    set(filter_TwoDescriptions "*TwoDescriptionsLocalToLocal*")
    set(filter_Blocked "*EveryMediaPathBlocked*")
    set(filter_Flaps "*APathFlap*")
    add_test(NAME p2p_call_rig_${name}
      COMMAND $<TARGET_FILE:p2p_call_rig_e2e_tests> --gtest_filter=${filter_${name}})
    set_tests_properties(p2p_call_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                         SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK p2p_rig
                         ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  endforeach()
endif()
