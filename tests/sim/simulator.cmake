qz_add_test(test_simulator
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/simulator_test.cpp
  LIBS qz_sim qz_platform
  LABELS sanitize tsan)
target_compile_definitions(test_simulator PRIVATE
  QZ_SAMPLE_SCENARIO="${PROJECT_SOURCE_DIR}/sim/sample-network.txt")
