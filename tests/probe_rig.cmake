# The port test's HTTP probe between the hosts of the two-host rig
# (p2prig.cmake): a black hole beyond the router and a 100 MB body.
if(TARGET desktopdiag)
  add_executable(probe_rig_peer support/probe_rig_peer.cc)
  target_include_directories(probe_rig_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(probe_rig_peer PRIVATE desktopdiag Qt5::Core pthread)
  add_executable(probe_rig_e2e_tests probe_rig_e2e_test.cc)
  target_include_directories(probe_rig_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(probe_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(probe_rig_e2e_tests PRIVATE
                             TOVO_PROBE_PEER="$<TARGET_FILE:probe_rig_peer>")
  add_dependencies(probe_rig_e2e_tests probe_rig_peer)
  tovo_add_rig_peer_tests(probe_rig NO_PROGRAMS
    CASES "BlackHole=*ABlackHoleBeyondTheRouterFailsWithinThirteenSeconds"
          "Body=*AHundredMegabyteBodyPassesWithMemoryFlat")
endif()
