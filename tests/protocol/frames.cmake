qz_add_test(test_frames
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frames_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/frames_fuzz_test.cpp
  LIBS qz_protocol
  LABELS sanitize)
