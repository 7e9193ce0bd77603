qz_add_test(test_chtype
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chtype_test.cpp
  LIBS qz_model
  LABELS sanitize)
