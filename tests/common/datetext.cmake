qz_add_test(test_datetext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datetext_test.cpp
  LIBS qz_common
  LABELS sanitize)
