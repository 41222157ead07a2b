# Pseudo-TCP tunnels between the hosts of the two-host rig (p2prig.cmake): a
# tunnel peer in A and one in B over the rig's Prosody and coturn. The
# delaying link needs a rig of its own, as the voice tests' does. And two
# tunnel clients on the main test bed's servers.
if(TARGET moxxmpp)
  add_executable(tunnel_peer support/tunnel_peer.cc support/xmpppeer.cc)
  target_include_directories(tunnel_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tunnel_peer PRIVATE moxxmpp sessiontunnel p2pbase OpenSSL::Crypto pthread)
  add_executable(tunnel_rig_e2e_tests tunnel_rig_e2e_test.cc)
  target_include_directories(tunnel_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tunnel_rig_e2e_tests PRIVATE moxxmpp sessiontunnel OpenSSL::Crypto
                        GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(tunnel_rig_e2e_tests
                             PRIVATE TOVO_TUNNEL_PEER="$<TARGET_FILE:tunnel_peer>")
  add_dependencies(tunnel_rig_e2e_tests tunnel_peer)
  foreach(name TenMegabytes Big Relay Mtu CloseUnacknowledged CutOff Reset CloseEarly)
    set(filter_TenMegabytes "*TenMegabytesEachWayAndTheOpening")
    set(filter_Big "*OneGigabyteOneWay")
    set(filter_Relay "*RelayOnlyThroughCoturn")
    set(filter_Mtu "*MtuOf1400OnALink")
    set(filter_CloseUnacknowledged "*CloseWithDataUnacknowledged")
    set(filter_CutOff "*ACutOffUntilItsSessionTimesOut")
    set(filter_Reset "*AResetFromThePeer")
    set(filter_CloseEarly "*CloseBeforeEstablishment")
    add_test(NAME tunnel_rig_${name}
      COMMAND $<TARGET_FILE:tunnel_rig_e2e_tests> --gtest_filter=${filter_${name}})
    set_tests_properties(tunnel_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                         SKIP_RETURN_CODE 77 TIMEOUT 240 RESOURCE_LOCK p2p_rig
                         ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  endforeach()
  # The plain run carries 256 MB one way; the whole 1 GB takes 40 s to two
  # minutes under the sanitizers on a busy machine, so it is labelled
  # "long" and runs only when asked: TOVO_RUN_LONG=1 ctest -L long.
  set_property(TEST tunnel_rig_Big APPEND PROPERTY ENVIRONMENT "TOVO_TUNNEL_BIG_MB=256")
  add_test(NAME tunnel_rig_OneGigabyte
    COMMAND $<TARGET_FILE:tunnel_rig_e2e_tests> --gtest_filter=*OneGigabyteOneWay)
  set_tests_properties(tunnel_rig_OneGigabyte PROPERTIES FIXTURES_REQUIRED p2p_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 600 RESOURCE_LOCK p2p_rig LABELS long
                       ENVIRONMENT "${TOVO_RIG_TEST_ENV}")

  # Two tunnel clients in this process on the main test bed's Prosody and
  # ejabberd.
  add_executable(tunnel_e2e_tests tunnel_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(tunnel_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tunnel_e2e_tests PRIVATE moxxmpp sessiontunnel p2pbase OpenSSL::Crypto
                        GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(tunnel_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")

  set(TOVO_TUNNEL_RIG_DIR ${CMAKE_BINARY_DIR}/testbed/tunnelrig)
  add_test(NAME tunnel_rig_start COMMAND ${TOVO_RIG_SCRIPT} start ${TOVO_TUNNEL_RIG_DIR})
  set_tests_properties(tunnel_rig_start PROPERTIES FIXTURES_SETUP tunnel_rig SKIP_RETURN_CODE 77
                       TIMEOUT 120 RESOURCE_LOCK tunnel_rig)
  add_test(NAME tunnel_rig_stop COMMAND ${TOVO_RIG_SCRIPT} stop ${TOVO_TUNNEL_RIG_DIR})
  set_tests_properties(tunnel_rig_stop PROPERTIES FIXTURES_CLEANUP tunnel_rig
                       RESOURCE_LOCK tunnel_rig)
  add_test(NAME tunnel_rig_LossAndDelay
    COMMAND $<TARGET_FILE:tunnel_rig_e2e_tests> --gtest_filter=*LossAndDelayKeepTheBytesWhole)
  set_tests_properties(tunnel_rig_LossAndDelay PROPERTIES FIXTURES_REQUIRED tunnel_rig
    SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK tunnel_rig
    ENVIRONMENT "TOVO_RIG_ENV=${TOVO_TUNNEL_RIG_DIR}/rig.env;TOVO_RIG_DIR=${TOVO_TUNNEL_RIG_DIR};TOVO_RIG_SCRIPT=${TOVO_RIG_SCRIPT}")
endif()
