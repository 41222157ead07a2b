# File shares between the hosts of the two-host rig (p2prig.cmake): a share
# peer in A and one in B over the rig's Prosody and coturn, the items on the
# real P2P transport.
if(TARGET moxxmpp AND TARGET sessionfileshare)
  add_executable(share_peer support/share_peer.cc support/xmpppeer.cc)
  target_include_directories(share_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(share_peer PRIVATE moxxmpp sessionfileshare p2pbase OpenSSL::Crypto
                        pthread)
  add_executable(fileshare_rig_e2e_tests fileshare_rig_e2e_test.cc)
  target_include_directories(fileshare_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(fileshare_rig_e2e_tests PRIVATE moxxmpp sessionfileshare OpenSSL::Crypto
                        GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(fileshare_rig_e2e_tests
                             PRIVATE TOVO_SHARE_PEER="$<TARGET_FILE:share_peer>")
  add_executable(fsmgr_peer support/fsmgr_peer.cc support/xmpppeer.cc)
  target_include_directories(fsmgr_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(fsmgr_peer PRIVATE moxxmpp sessionfileshare p2pbase OpenSSL::Crypto
                        pthread)
  target_compile_definitions(fileshare_rig_e2e_tests
                             PRIVATE TOVO_FSMGR_PEER="$<TARGET_FILE:fsmgr_peer>")
  # The same over a desktop instance's policy with the UI proxies'
  # file-transfer proxy at each end.
  if(TARGET policyproxy)
    add_executable(policy_share_peer support/policy_share_peer.cc)
    target_include_directories(policy_share_peer PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(policy_share_peer PRIVATE QT_NO_KEYWORDS)
    target_link_libraries(policy_share_peer PRIVATE policyproxy basepolicy moxxmpp netbase
                          GTest::gtest pthread)
    target_compile_definitions(fileshare_rig_e2e_tests
                               PRIVATE TOVO_POLICY_SHARE_PEER="$<TARGET_FILE:policy_share_peer>")
    add_dependencies(fileshare_rig_e2e_tests policy_share_peer)
    set(policy_rows PolicyTen PolicyFolder PolicyCaps PolicySignOut PolicyDecisions)
  endif()
  add_dependencies(fileshare_rig_e2e_tests share_peer fsmgr_peer)
  set(filter_Whole "*FilesAnImageAndAFolderTreeArriveWhole")
  set(filter_Big "*ABigItemIsStoredByOneRename")
  set(filter_Relay "*RelayOnlyThroughCoturn")
  set(filter_CutOff "*ACutOffSenderLeavesNothingPartial")
  set(filter_Killed "*AKilledSenderLeavesNothingPartial")
  set(filter_Encryption "*EncryptionSettingsAtBothEnds")
  set(filter_Cancels "*CancelsAndADeclineLeaveNothingAtB")
  set(filter_Proxy "*CurlFetchesAnItemThroughTheRemoteProxy")
  set(filter_HostileSender "*AHostileSendersNames")
  set(filter_MgrTen "*TenMegabytesEncryptedThroughTheManagers")
  set(filter_MgrFolder "*FolderLinksRefusalsAndAMissingFile")
  set(filter_MgrCaps "*CapabilitiesDecideTheEncryptionAtBothEnds")
  set(filter_MgrSignOut "*ASignOutInTheMiddleCancelsAndTheNextSignInServes")
  set(filter_HostileSizes "*AHostileSendersItemsAndSizes")
  set(filter_HostileKeys "*KeysAndTagsThatDoNotNegotiate")
  set(filter_PolicyTen "*TenMegabytesEncryptedThroughThePolicies")
  set(filter_PolicyCaps "*CapabilitiesThroughThePolicies")
  set(filter_PolicyFolder "*AFolderWithLinksAndSharesOfNothing")
  set(filter_PolicySignOut "*ASignOutInTheMiddleCancelsThroughThePolicies")
  set(filter_PolicyDecisions "*DecisionsThroughTheProxies")
  foreach(name Whole Big Relay CutOff Killed Encryption Cancels Proxy HostileSender HostileSizes
          HostileKeys MgrTen MgrFolder MgrCaps MgrSignOut ${policy_rows})
    add_test(NAME fileshare_rig_${name}
      COMMAND $<TARGET_FILE:fileshare_rig_e2e_tests> --gtest_filter=${filter_${name}})
    set_tests_properties(fileshare_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                         SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK p2p_rig
                         ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  endforeach()
  # The plain run stores 256 MB; the whole 1 GB runs only when asked:
  # TOVO_RUN_LONG=1 ctest -L long.
  set_property(TEST fileshare_rig_Big APPEND PROPERTY ENVIRONMENT "TOVO_SHARE_BIG_MB=256")
  add_test(NAME fileshare_rig_OneGigabyte
    COMMAND $<TARGET_FILE:fileshare_rig_e2e_tests> --gtest_filter=${filter_Big})
  set_tests_properties(fileshare_rig_OneGigabyte PROPERTIES FIXTURES_REQUIRED p2p_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 900 RESOURCE_LOCK p2p_rig LABELS long
                       ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
endif()
