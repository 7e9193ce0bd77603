qz_add_test(test_notice
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notice_test.cpp
  LIBS qz_common
  LABELS sanitize)
