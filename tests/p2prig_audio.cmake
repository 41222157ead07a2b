# Audio channels between the hosts of the two-host rig (p2prig.cmake): an
# audio-channel peer in A and one in B over the rig's Prosody, the call
# library's audio channels and their bitrate managers over the synthetic
# engine on real voice channels, SRTP and the P2P transport.
if(TARGET moxxmpp)
  add_executable(audiochannel_rig_peer support/audiochannel_rig_peer.cc support/xmpppeer.cc)
  target_include_directories(audiochannel_rig_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(audiochannel_rig_peer PRIVATE moxxmpp moxcallmedia sessionphone p2pbase
                        pthread)
  add_executable(audiochannel_rig_e2e_tests audiochannel_rig_e2e_test.cc)
  target_include_directories(audiochannel_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(audiochannel_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(audiochannel_rig_e2e_tests
                             PRIVATE TOVO_AUDIO_PEER="$<TARGET_FILE:audiochannel_rig_peer>")
  add_dependencies(audiochannel_rig_e2e_tests audiochannel_rig_peer)
  set(filter_Reports "*EachSideSendsASenderReportEveryTwoSeconds")
  set(filter_Loss "*LossOnThePathIsWhatBReportsAboutAsStream")
  foreach(name Reports Loss)
    add_test(NAME audiochannel_rig_${name}
      COMMAND $<TARGET_FILE:audiochannel_rig_e2e_tests> --gtest_filter=${filter_${name}})
    set_tests_properties(audiochannel_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                         SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK p2p_rig
                         ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  endforeach()
endif()
