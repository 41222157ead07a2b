# End-to-end tests of the desktop shell: the address book with its contact
# list, details, presence selector and contact-request prompt over the
# desktop policy, against the test bed's Prosody with the scripted robot
# peer and plain clients, under the offscreen platform.
if(TARGET desktopshell AND TARGET desktoppolicy)
  add_executable(shell_e2e_tests shell_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(shell_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(shell_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(shell_e2e_tests PRIVATE desktopshell desktoppolicy moxxmpp netbase
    Qt5::Test GTest::gtest GTest::gtest_main pthread)
  # wes and xena sign in on the policy's own resource: one test at a time.
  gtest_discover_tests(shell_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED xmppservers RESOURCE_LOCK shell_accounts)
  tovo_discovered_tests_environment(shell_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()
