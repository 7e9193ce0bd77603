qz_add_test(test_resstring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resstring_test.cpp
  LIBS qz_common
  LABELS sanitize tsan)
