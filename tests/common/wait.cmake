qz_add_test(test_wait
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wait_test.cpp
  LIBS qz_common
  LABELS sanitize tsan)
