qz_add_test(radiodl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/radiodl_test.cpp
  LIBS qz_model qz_sim
  LABELS sanitize tsan)
