# End-to-end tests of the base policy: sign-in, sign-out, reconnection,
# commands, buddies, presence, callability, chat and calls through the IM session,
# against the test bed's Prosody and ejabberd, with the scripted robot peer
# (tests/testbed/robot_peer.py) on Prosody.
if(TARGET basepolicy)
  add_executable(policy_e2e_tests policy_session_e2e_test.cc policy_buddies_e2e_test.cc
    policy_calls_e2e_test.cc
    support/tcprelay.cc support/xmpppeer.cc)
  target_include_directories(policy_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(policy_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(policy_e2e_tests PRIVATE basepolicy moxxmpp netbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(policy_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()

# Call-detail records and per-call records: signed-in policies at the test
# bed's Prosody (whose test module writes the records it receives to a
# file) and ejabberd, with the scripted call manager as the call library;
# and a server of the test's own that answers what the two never would.
if(TARGET basepolicy)
  add_executable(policy_callrecords_e2e_tests policy_callrecords_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(policy_callrecords_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(policy_callrecords_e2e_tests PRIVATE basepolicy moxxmpp netbase
    OpenSSL::SSL OpenSSL::Crypto GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(policy_callrecords_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()

# The file-transfer manager with the UI proxies' FileTransferProxy as its
# subscriber: over the scripted file-share manager, then between policies
# signed in to the test bed's Prosody and ejabberd.
if(TARGET policyproxy)
  add_executable(policy_filetransfer_e2e_tests policy_filetransfer_e2e_test.cc
    support/xmpppeer.cc)
  target_include_directories(policy_filetransfer_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(policy_filetransfer_e2e_tests PRIVATE QT_NO_KEYWORDS)
  target_link_libraries(policy_filetransfer_e2e_tests PRIVATE policyproxy basepolicy moxxmpp
    netbase GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(policy_filetransfer_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()

# The desktop policy's camera commands through calls, against the same
# servers.
if(TARGET desktoppolicy)
  add_executable(policy_camera_e2e_tests policy_camera_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(policy_camera_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(policy_camera_e2e_tests PRIVATE desktoppolicy basepolicy moxxmpp netbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(policy_camera_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()

# The desktop policy's motion commands and the robot's reports through
# calls, against the same servers.
if(TARGET desktoppolicy)
  add_executable(policy_motion_e2e_tests policy_motion_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(policy_motion_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(policy_motion_e2e_tests PRIVATE desktoppolicy basepolicy moxxmpp netbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(policy_motion_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()

# The desktop policy's robot-status subscriptions, sensor pushes, masks and
# the media pause while the call's robot switches networks, against the
# same servers.
if(TARGET desktoppolicy)
  add_executable(policy_status_e2e_tests policy_status_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(policy_status_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(policy_status_e2e_tests PRIVATE desktoppolicy basepolicy moxxmpp netbase
    GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(policy_status_e2e_tests PRIVATE
    TOVO_ROBOT_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/testbed/robot_peer.py")
  gtest_discover_tests(policy_status_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
