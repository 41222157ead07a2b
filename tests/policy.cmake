# End-to-end tests of the base policy: sign-in, sign-out, reconnection,
# commands, buddies, presence, callability, chat and calls through the IM session,
# against the test bed's Prosody and ejabberd, with the scripted robot peer
# (tests/testbed/robot_peer.py) on Prosody.
if(TARGET basepolicy)
  tovo_add_server_e2e_tests(policy_e2e_tests policy_session_e2e_test.cc policy_buddies_e2e_test.cc
    policy_calls_e2e_test.cc support/tcprelay.cc support/xmpppeer.cc
    LIBS basepolicy moxxmpp netbase
    DEFINITIONS TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# Call-detail records and per-call records: signed-in policies at the test
# bed's Prosody (whose test module writes the records it receives to a
# file) and ejabberd, with the scripted call manager as the call library;
# and a server of the test's own that answers what the two never would.
if(TARGET basepolicy)
  tovo_add_server_e2e_tests(policy_callrecords_e2e_tests policy_callrecords_e2e_test.cc
    support/xmpppeer.cc
    LIBS basepolicy moxxmpp netbase OpenSSL::SSL OpenSSL::Crypto)
endif()

# The file-transfer manager with the UI proxies' FileTransferProxy as its
# subscriber: over the scripted file-share manager, then between policies
# signed in to the test bed's Prosody and ejabberd.
if(TARGET policyproxy)
  tovo_add_server_e2e_tests(policy_filetransfer_e2e_tests policy_filetransfer_e2e_test.cc
    support/xmpppeer.cc
    LIBS policyproxy basepolicy moxxmpp netbase
    DEFINITIONS QT_NO_KEYWORDS)
endif()

# The desktop policy through calls, against the same servers: its camera
# commands; its motion commands and the robot's reports; its robot-status
# subscriptions, sensor pushes, masks and the media pause while the call's
# robot switches networks.
if(TARGET desktoppolicy)
  foreach(area camera motion status)
    tovo_add_server_e2e_tests(policy_${area}_e2e_tests policy_${area}_e2e_test.cc
      support/xmpppeer.cc
      LIBS desktoppolicy basepolicy moxxmpp netbase)
  endforeach()
endif()
