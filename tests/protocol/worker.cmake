qz_add_test(test_worker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_test.cpp
  LIBS qz_protocol
  LABELS sanitize tsan)
