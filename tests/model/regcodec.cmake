qz_add_test(test_regcodec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/regcodec_test.cpp
  LIBS qz_model
  LABELS sanitize)
