qz_add_test(prmbase_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prmbase_test.cpp
  LIBS qz_model
  LABELS sanitize)
