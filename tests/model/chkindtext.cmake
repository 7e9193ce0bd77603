qz_add_test(test_chkindtext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chkindtext_test.cpp
  LIBS qz_model
  LABELS sanitize)
