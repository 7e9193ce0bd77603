qz_add_test(optdl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/optdl_test.cpp
  LIBS qz_model qz_sim
  LABELS sanitize tsan)
