qz_add_test(test_netconfig
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netconfig_test.cpp ${CMAKE_CURRENT_LIST_DIR}/prmlookup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/netfixture_test.cpp
  LIBS qz_model
  LABELS sanitize)
