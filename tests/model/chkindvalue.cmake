qz_add_test(test_chkindvalue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chkindvalue_test.cpp
  LIBS qz_model
  LABELS sanitize)
