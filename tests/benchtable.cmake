# The bench table shows each counter in the unit its name carries.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME benchtable_counter_units
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/tests/benchtable_test.py)
