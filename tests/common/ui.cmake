qz_add_test(test_common_ui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_test.cpp
  LIBS qz_common_ui
  LABELS sanitize)
