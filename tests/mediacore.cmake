# End-to-end tests of the media library against real desktop services: a
# private session bus with a screen saver of the test's own.
if(TARGET Mediacore)
  add_executable(mediacore_e2e_tests mediacore_screensaver_e2e_test.cc support/private_dbus.cc)
  set_target_properties(mediacore_e2e_tests PROPERTIES AUTOMOC ON)
  target_include_directories(mediacore_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(mediacore_e2e_tests PRIVATE MediacoreInternals Qt5::DBus Qt5::Core GTest::gtest
    pthread)
  gtest_discover_tests(mediacore_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
endif()
