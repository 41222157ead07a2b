# Two modules, one logger: a second shared library that logs through MoxLogger.
add_library(tovo_second_logging_module SHARED support/second_logging_module.cc)
target_link_libraries(tovo_second_logging_module PRIVATE MoxLogger)

add_executable(logging_e2e_tests logging_two_modules_test.cc)
target_link_libraries(logging_e2e_tests PRIVATE tovo_second_logging_module MoxLogger
  GTest::gtest GTest::gtest_main pthread)
gtest_discover_tests(logging_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
