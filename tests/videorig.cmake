# H.264 video over the two-host rig's real UDP through a delayed link. A rig
# of its own: the delay stays on the link until the rig stops.
if(TARGET MediacoreInternals)
  set(TOVO_VIDEO_RIG_DIR ${CMAKE_BINARY_DIR}/testbed/videorig)
  add_test(NAME video_rig_start COMMAND ${TOVO_RIG_SCRIPT} start ${TOVO_VIDEO_RIG_DIR})
  set_tests_properties(video_rig_start PROPERTIES FIXTURES_SETUP video_rig SKIP_RETURN_CODE 77
                       TIMEOUT 120 RESOURCE_LOCK video_rig)
  add_test(NAME video_rig_stop COMMAND ${TOVO_RIG_SCRIPT} stop ${TOVO_VIDEO_RIG_DIR})
  set_tests_properties(video_rig_stop PROPERTIES FIXTURES_CLEANUP video_rig RESOURCE_LOCK video_rig)

  add_executable(video_rig_peer support/video_rig_peer.cc)
  target_link_libraries(video_rig_peer PRIVATE MediacoreInternals pthread)
  # The peer holds Mediacore's code: the encoder's parameter file goes beside it.
  configure_file(${CMAKE_SOURCE_DIR}/mediacore/h264.txt ${CMAKE_CURRENT_BINARY_DIR}/h264.txt COPYONLY)
  add_executable(video_rig_e2e_tests video_rig_e2e_test.cc)
  target_link_libraries(video_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
  target_compile_definitions(video_rig_e2e_tests PRIVATE TOVO_VIDEO_PEER="$<TARGET_FILE:video_rig_peer>")
  add_dependencies(video_rig_e2e_tests video_rig_peer)
  add_test(NAME video_rig_glass_to_glass COMMAND video_rig_e2e_tests
           --gtest_filter=*GlassToGlass*)
  set_tests_properties(video_rig_glass_to_glass PROPERTIES FIXTURES_REQUIRED video_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK video_rig
                       ENVIRONMENT "TOVO_RIG_ENV=${TOVO_VIDEO_RIG_DIR}/rig.env;TOVO_RIG_DIR=${TOVO_VIDEO_RIG_DIR};TOVO_RIG_SCRIPT=${TOVO_RIG_SCRIPT}")

  # The limited link wants a rig of its own too: each rig takes one delay.
  set(TOVO_VIDEO_RATE_RIG_DIR ${CMAKE_BINARY_DIR}/testbed/videoraterig)
  add_test(NAME video_rate_rig_start COMMAND ${TOVO_RIG_SCRIPT} start ${TOVO_VIDEO_RATE_RIG_DIR})
  set_tests_properties(video_rate_rig_start PROPERTIES FIXTURES_SETUP video_rate_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK video_rate_rig)
  add_test(NAME video_rate_rig_stop COMMAND ${TOVO_RIG_SCRIPT} stop ${TOVO_VIDEO_RATE_RIG_DIR})
  set_tests_properties(video_rate_rig_stop PROPERTIES FIXTURES_CLEANUP video_rate_rig
                       RESOURCE_LOCK video_rate_rig)
  add_test(NAME video_rig_bitrate_following COMMAND video_rig_e2e_tests
           --gtest_filter=*TheBitrateFollows*)
  set_tests_properties(video_rig_bitrate_following PROPERTIES FIXTURES_REQUIRED video_rate_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK video_rate_rig
                       ENVIRONMENT "TOVO_RIG_ENV=${TOVO_VIDEO_RATE_RIG_DIR}/rig.env;TOVO_RIG_DIR=${TOVO_VIDEO_RATE_RIG_DIR};TOVO_RIG_SCRIPT=${TOVO_RIG_SCRIPT}")
endif()
