qz_add_test(test_settingsfile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settingsfile_test.cpp
  LIBS qz_model
  LABELS sanitize)
