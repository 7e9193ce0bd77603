# The converters are kept per thread, so the ThreadSanitizer run includes these tests.
qz_add_test(test_textconv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/textconv_test.cpp
  LIBS qz_common
  LABELS sanitize tsan)
