qz_add_test(test_cli
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
  LIBS qz_sim qz_platform
  LABELS sanitize)
add_dependencies(test_cli qz800cli qz800sim qz800settings)
target_compile_definitions(test_cli PRIVATE
  QZ_CLI_PROGRAM="$<TARGET_FILE:qz800cli>"
  QZ_SIM_PROGRAM="$<TARGET_FILE:qz800sim>"
  QZ_SETTINGS_PROGRAM="$<TARGET_FILE:qz800settings>"
  QZ_SAMPLE_SCENARIO="${PROJECT_SOURCE_DIR}/sim/sample-network.txt")
