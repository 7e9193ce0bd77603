qz_add_test(readings_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readingsreq_test.cpp
  LIBS qz_model qz_sim
  LABELS sanitize tsan)
qz_add_test(readings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readings_test.cpp
  LIBS qz_model
  LABELS sanitize)
