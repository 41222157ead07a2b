# Phone calls between the hosts of the two-host rig (p2prig.cmake): a phone
# peer in A and one in B over the rig's Prosody, their voice channels and
# SRTP on the real P2P transport, the wire read with tshark.
if(TARGET moxxmpp)
  add_executable(phone_rig_peer support/phone_rig_peer.cc support/xmpppeer.cc)
  target_include_directories(phone_rig_peer PRIVATE ${CMAKE_SOURCE_DIR})
  find_package(OpenSSL 3 REQUIRED)
  target_link_libraries(phone_rig_peer PRIVATE moxxmpp sessionphone p2pbase OpenSSL::Crypto pthread)
  add_executable(phone_rig_e2e_tests phone_rig_e2e_test.cc)
  target_include_directories(phone_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(phone_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(phone_rig_e2e_tests
                             PRIVATE TOVO_PHONE_PEER="$<TARGET_FILE:phone_rig_peer>")
  add_dependencies(phone_rig_e2e_tests phone_rig_peer)
  set(filter_Secure "*ASecureCallCarriesRtpBothWaysAsCiphertext")
  set(filter_Mute "*MuteReachesThePeerAndHoldsForALaterChannel")
  set(filter_Focus "*ACallWithoutTheFocusSendsNothingUntilItGetsIt")
  set(filter_Crypto "*CryptoRows")
  set(filter_Monitor "*TheConnectionMonitorReportsEachChannel")
  set(filter_Teardown "*EndingTheCallUnderTheSendsThroughRouteSwitches")
  set(filter_Late "*AChannelMadeAfterTheAnswerSendsCiphertext")
  foreach(name Secure Mute Focus Crypto Monitor Teardown Late)
    add_test(NAME phone_rig_${name}
      COMMAND $<TARGET_FILE:phone_rig_e2e_tests> --gtest_filter=${filter_${name}})
    set_tests_properties(phone_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                         SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK p2p_rig
                         ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  endforeach()
endif()
