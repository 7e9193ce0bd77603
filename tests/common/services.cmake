qz_add_test(test_common_services
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgbox_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/parsers_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ansitext_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/services_test.cpp
  LIBS qz_common
  LABELS sanitize)

qz_add_test(test_folders_profile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/folders_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp
  LIBS qz_common
  LABELS sanitize)
