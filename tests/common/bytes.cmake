qz_add_test(test_bytes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bytes_test.cpp
  LIBS qz_common
  LABELS sanitize)
