qz_add_test(test_netquery
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netquery_test.cpp
  LIBS qz_model
  LABELS sanitize)
