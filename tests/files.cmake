# Files across two file systems: Flow and moves between a tmpfs and the disk.
find_package(OpenSSL REQUIRED)
add_executable(files_e2e_tests files_flow_move_e2e_test.cc)
target_link_libraries(files_e2e_tests PRIVATE netbase OpenSSL::Crypto GTest::gtest GTest::gtest_main pthread)
gtest_discover_tests(files_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
