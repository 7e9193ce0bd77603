# qz_add_test(NAME SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
#
# Builds one GoogleTest executable and registers its tests with CTest.
# Labels: "sanitize" joins the AddressSanitizer run, "tsan" the ThreadSanitizer run.
# Every test runs with the offscreen Qt platform and a pinned time zone unless it sets its own.
function(qz_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABELS}"
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Asia/Tokyo"
    DISCOVERY_TIMEOUT 60)
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QZ_TESTS_${label} ${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QZ_TESTS_all ${name})
endfunction()
