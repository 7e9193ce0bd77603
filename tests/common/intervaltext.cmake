qz_add_test(test_intervaltext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/intervaltext_test.cpp
  LIBS qz_common
  LABELS sanitize)
