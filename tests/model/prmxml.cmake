qz_add_test(test_prmxml
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prmxml_test.cpp
  LIBS qz_model
  LABELS sanitize)
