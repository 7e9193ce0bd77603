qz_add_test(test_strings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp
  LIBS qz_common
  LABELS sanitize)
