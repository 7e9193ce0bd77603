qz_add_test(test_socketlink
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketlink_test.cpp
  LIBS qz_platform
  LABELS sanitize tsan)
