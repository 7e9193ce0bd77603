qz_add_test(test_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  LIBS qz_model qz_sim
  LABELS sanitize tsan)
