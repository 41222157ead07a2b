# Media channels between the hosts of the two-host rig (p2prig.cmake): a
# media-channel peer in A and one in B over the rig's Prosody, the call
# library's media channels over the synthetic engine on real voice
# channels, SRTP and the P2P transport, and MTU probes on the video
# channels.
if(TARGET moxxmpp AND TARGET basepolicy)
  add_executable(mediachannel_rig_peer support/mediachannel_rig_peer.cc support/xmpppeer.cc)
  target_include_directories(mediachannel_rig_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(mediachannel_rig_peer
                        PRIVATE basepolicy moxxmpp sessionphone p2pbase pthread)
  add_executable(mediachannel_rig_e2e_tests mediachannel_rig_e2e_test.cc)
  target_include_directories(mediachannel_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(mediachannel_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(mediachannel_rig_e2e_tests
                             PRIVATE TOVO_MEDIA_PEER="$<TARGET_FILE:mediachannel_rig_peer>")
  add_dependencies(mediachannel_rig_e2e_tests mediachannel_rig_peer)
  set(filter_Call "*AnAudioAndVideoCallBetweenTheHosts")
  set(filter_Switches "*PathSwitchesUnderMediaAndAStatisticsReader")
  set(filter_Mtu "*MtuProbesOfBothEndsFindTheWholeTest")
  set(filter_MtuSmallLink "*MtuProbesBehindASmallLinkKeepAsking")
  foreach(name Call Switches Mtu MtuSmallLink)
    add_test(NAME mediachannel_rig_${name}
      COMMAND $<TARGET_FILE:mediachannel_rig_e2e_tests> --gtest_filter=${filter_${name}})
    set_tests_properties(mediachannel_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                         SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK p2p_rig
                         ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  endforeach()
endif()
