# The video receive path end to end: the test-pattern camera of one engine
# through a seeded UDP relay of faults into a second engine's jitter
# buffer and incoming video processor.
if(TARGET MediacoreInternals AND TOVO_BUILD_TESTS)
  add_executable(mediacore_videorecv_e2e_tests mediacore_videorecv_e2e_test.cc
                 ${CMAKE_SOURCE_DIR}/Common/Application/tests/lsan_defaults.cc)
  target_include_directories(mediacore_videorecv_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(mediacore_videorecv_e2e_tests PRIVATE MediacoreInternals Qt5::Widgets
                        GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(mediacore_videorecv_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
