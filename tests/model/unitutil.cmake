qz_add_test(test_unitutil
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unitutil_test.cpp
  LIBS qz_model
  LABELS sanitize)
