qz_add_test(test_sim_writesettings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/writesettings_test.cpp
  LIBS qz_sim qz_model
  LABELS sanitize)
add_dependencies(test_sim_writesettings qz800sim)
target_compile_definitions(test_sim_writesettings PRIVATE
  QZ_SAMPLE_SCENARIO="${PROJECT_SOURCE_DIR}/sim/sample-network.txt"
  QZ800SIM_PATH="$<TARGET_FILE:qz800sim>")
