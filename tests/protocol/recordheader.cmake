qz_add_test(test_recordheader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recordheader_test.cpp
  LIBS qz_protocol
  LABELS sanitize)
