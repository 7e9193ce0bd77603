qz_add_test(test_clock
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
  LIBS qz_common
  LABELS sanitize tsan)
