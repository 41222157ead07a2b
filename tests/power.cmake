# End-to-end tests of the desktop policy's power handling: private
# dbus-daemons with a logind and a screen saver of the test's own, and the
# test bed's Prosody for a suspend that signs alice out.
if(TARGET desktoppolicy)
  add_executable(power_e2e_tests power_logind_e2e_test.cc support/xmpppeer.cc
    support/private_dbus.cc)
  set_target_properties(power_e2e_tests PROPERTIES AUTOMOC ON)
  target_include_directories(power_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(power_e2e_tests PRIVATE desktoppolicy basepolicy moxxmpp netbase
    Qt5::DBus Qt5::Core GTest::gtest pthread)
  gtest_discover_tests(power_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers
               ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
