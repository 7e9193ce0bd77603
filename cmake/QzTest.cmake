# qz_add_test(NAME SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [NO_APPLICATION]
#             [PROPERTIES <name> <value>...])
#
# Builds one GoogleTest executable and registers its tests with CTest (each case on its own; in
# a sanitizer build, the program as one test). Every test folder has one
# CMakeLists.txt that calls this for each of its programs; NAME is test_<what>, and SOURCES are
# given relative to that folder.
# Labels: "sanitize" joins the AddressSanitizer run, "tsan" the ThreadSanitizer run.
# Every test runs with the offscreen Qt platform, TZ=Asia/Tokyo and one QApplication made by
# tests/test_main.cpp; NO_APPLICATION builds the program without the application object.
# PROPERTIES are given to every CTest test of the program (single values only, such as
# FIXTURES_REQUIRED).
function(qz_add_test name)
  cmake_parse_arguments(T "NO_APPLICATION" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qz_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT name MATCHES "^test_")
    message(FATAL_ERROR "qz_add_test(${name}): test programs are named test_<what>")
  endif()
  if(NOT TARGET qz_test_main)
    add_library(qz_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
    target_link_libraries(qz_test_main PUBLIC GTest::gtest Qt6::Widgets)
    set_target_properties(qz_test_main PROPERTIES QZ_PCH test)
    add_library(qz_test_main_noapp STATIC ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
    target_link_libraries(qz_test_main_noapp PUBLIC GTest::gtest Qt6::Widgets)
    set_target_properties(qz_test_main_noapp PROPERTIES QZ_PCH test)
    target_compile_definitions(qz_test_main_noapp PRIVATE QZ_TEST_NO_APPLICATION)
  endif()
  set(main qz_test_main)
  if(T_NO_APPLICATION)
    set(main qz_test_main_noapp)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES QZ_PCH test)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${main})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # gtest_discover_tests cannot pass list-valued properties through, so the labels are joined
  # into one ("sanitize_tsan"); `ctest -L` matches label names as regular expressions.
  list(JOIN T_LABELS "_" label)
  if(QZ_SANITIZE)
    # Under a sanitizer a process costs far more to start than most tests take to run: each
    # program is one CTest test that runs all of its cases.
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    if(label)
      set_tests_properties(${name} PROPERTIES LABELS "${label}")
    endif()
    if(T_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${T_PROPERTIES})
    endif()
  elseif(label)
    gtest_discover_tests(${name} PROPERTIES LABELS "${label}" ${T_PROPERTIES} DISCOVERY_TIMEOUT 60)
  elseif(T_PROPERTIES)
    gtest_discover_tests(${name} PROPERTIES ${T_PROPERTIES} DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QZ_TESTS_${label} ${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QZ_TESTS_all ${name})
endfunction()
