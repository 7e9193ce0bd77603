qz_add_test(commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
  LIBS qz_protocol
  LABELS sanitize)
