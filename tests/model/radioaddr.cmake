qz_add_test(test_radioaddr
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/radioaddr_test.cpp
  LIBS qz_model
  LABELS sanitize)
