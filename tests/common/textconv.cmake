qz_add_test(test_textconv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/textconv_test.cpp
  LIBS qz_common
  LABELS sanitize tsan)
