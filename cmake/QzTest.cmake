# qz_add_test(NAME SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
#
# Builds one GoogleTest executable and registers its tests with CTest.
# Labels: "sanitize" joins the AddressSanitizer run, "tsan" the ThreadSanitizer run.
# Every test runs with the offscreen Qt platform and TZ=Asia/Tokyo (tests/test_main.cpp).
function(qz_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARGET qz_test_main)
    add_library(qz_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
    target_link_libraries(qz_test_main PUBLIC GTest::gtest)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock qz_test_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # gtest_discover_tests cannot pass list-valued properties through, so the labels are joined
  # into one ("sanitize_tsan"); `ctest -L` matches label names as regular expressions.
  list(JOIN T_LABELS "_" label)
  if(label)
    gtest_discover_tests(${name} PROPERTIES LABELS "${label}" DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QZ_TESTS_${label} ${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QZ_TESTS_all ${name})
endfunction()
