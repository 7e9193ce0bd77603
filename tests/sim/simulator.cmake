qz_add_test(test_simulator
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/simulator_test.cpp
  LIBS qz_sim qz_platform
  LABELS sanitize tsan)
target_compile_definitions(test_simulator PRIVATE
  QZ_SAMPLE_SCENARIO="${PROJECT_SOURCE_DIR}/sim/sample-network.txt")

qz_add_test(test_sim_with_worker
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_sim_test.cpp
  LIBS qz_sim qz_protocol qz_platform
  LABELS sanitize tsan)
target_compile_definitions(test_sim_with_worker PRIVATE
  QZ_SAMPLE_SCENARIO="${PROJECT_SOURCE_DIR}/sim/sample-network.txt")
