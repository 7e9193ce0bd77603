qz_add_test(signumber_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signumber_test.cpp
  LIBS qz_model
  LABELS sanitize)
