# qz_add_test(NAME SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [NO_APPLICATION]
#             [SHARDS <n> | PER_CASE] [PROPERTIES <name> <value>...])
#
# Builds one GoogleTest executable and registers it with CTest. Every test folder has one
# CMakeLists.txt that calls this for each of its programs; NAME is test_<what>, and SOURCES are
# given relative to that folder.
#
# How a program is registered:
# - By default the program is one CTest test, NAME, that runs all its cases in one process:
#   starting a test process (with its application object) costs more than most cases take. A
#   failing case is named in the test's output (GoogleTest's "[  FAILED  ]" lines, shown by
#   `ctest --output-on-failure`, as scripts/test runs it); one case alone runs with
#   `build/tests/<folder>/NAME --gtest_filter=<Suite>.<Case>`.
# - SHARDS n, for a program whose cases take long (real peers, real waits): n CTest tests
#   NAME/1ofn ... NAME/nofn, each running every n-th case (GoogleTest's sharding), so that
#   `ctest -j` spreads the program over the cores instead of making it the longest test. They
#   are started before the programs that are one test. A sanitizer build splits them the same.
# - PER_CASE: one CTest test per case, named <Suite>.<Case>, for cases that each need a process
#   of their own or that take a large part of the whole run. A sanitizer build runs such a
#   program as one test.
#
# Labels: "sanitize" joins the AddressSanitizer run, "tsan" the ThreadSanitizer run.
# Every test runs with the offscreen Qt platform, TZ=Asia/Tokyo, the user's home and XDG folders
# in a temporary home of its own and one QApplication, all made by tests/test_main.cpp (which
# also lists the cases that skip, and why, where scripts/test asks); NO_APPLICATION builds the
# program without the application object.
# PROPERTIES are given to every CTest test of the program (single values only, such as
# FIXTURES_REQUIRED).
function(qz_add_test name)
  cmake_parse_arguments(T "NO_APPLICATION;PER_CASE" "SHARDS" "SOURCES;LIBS;LABELS;PROPERTIES"
                        ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qz_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT name MATCHES "^test_")
    message(FATAL_ERROR "qz_add_test(${name}): test programs are named test_<what>")
  endif()
  if(DEFINED T_SHARDS AND (NOT T_SHARDS MATCHES "^[1-9][0-9]*$" OR T_PER_CASE))
    message(FATAL_ERROR "qz_add_test(${name}): SHARDS takes a count and excludes PER_CASE")
  endif()
  if(NOT TARGET qz_test_main)
    add_library(qz_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
    target_link_libraries(qz_test_main PUBLIC GTest::gtest Qt6::Widgets)
    set_target_properties(qz_test_main PROPERTIES QZ_PCH test AUTOMOC OFF)
    add_library(qz_test_main_noapp STATIC ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
    target_link_libraries(qz_test_main_noapp PUBLIC GTest::gtest Qt6::Widgets)
    set_target_properties(qz_test_main_noapp PROPERTIES QZ_PCH test AUTOMOC OFF)
    target_compile_definitions(qz_test_main_noapp PRIVATE QZ_TEST_NO_APPLICATION)
    target_include_directories(qz_test_main PRIVATE ${PROJECT_SOURCE_DIR})
    target_include_directories(qz_test_main_noapp PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  set(main qz_test_main)
  if(T_NO_APPLICATION)
    set(main qz_test_main_noapp)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES QZ_PCH test)
  # Moc runs only for a program that declares Qt objects of its own (in its sources or in the
  # headers of their names, the files moc would look at): otherwise it costs a run of the
  # preprocessor and the compile of an empty file.
  set(moc OFF)
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(header ${source} NAME_WLE)
    get_filename_component(folder ${source} DIRECTORY)
    foreach(file IN ITEMS ${source} ${folder}/${header}.h)
      if(EXISTS ${file})
        file(STRINGS ${file} declares
             REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include[ \t]*\"(moc_[^\"]*|[^\"]*\\.moc)\"")
        if(declares)
          set(moc ON)
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${name} PROPERTIES AUTOMOC ${moc})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${main})
  if(QZ_TEST_LINKER)
    target_link_options(${name} PRIVATE -fuse-ld=${QZ_TEST_LINKER})
    if(QZ_TEST_LINKER STREQUAL "lld")
      # The build links many programs side by side; lld's own threads on top of that cost a
      # quarter more CPU time per link (waking, moving data between cores) and save nothing.
      target_link_options(${name} PRIVATE -Wl,--threads=1)
    endif()
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QZ_BINARY_DIR="${PROJECT_BINARY_DIR}")

  if(T_PER_CASE AND NOT QZ_SANITIZE)
    # gtest_discover_tests cannot pass list-valued properties through, so the labels are joined
    # into one ("sanitize_tsan"); `ctest -L` matches label names as regular expressions.
    list(JOIN T_LABELS "_" label)
    if(label)
      gtest_discover_tests(${name} PROPERTIES LABELS "${label}" ${T_PROPERTIES}
                           DISCOVERY_TIMEOUT 60)
    elseif(T_PROPERTIES)
      gtest_discover_tests(${name} PROPERTIES ${T_PROPERTIES} DISCOVERY_TIMEOUT 60)
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
  elseif(DEFINED T_SHARDS AND T_SHARDS GREATER 1)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(test ${name}/${number}of${T_SHARDS})
      add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${test} PROPERTIES COST 1000)
      if(T_LABELS)
        set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
      endif()
      if(T_PROPERTIES)
        set_tests_properties(${test} PROPERTIES ${T_PROPERTIES})
      endif()
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                   GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${T_PROPERTIES})
    endif()
  endif()
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QZ_TESTS_${label} ${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QZ_TESTS_all ${name})
endfunction()

# Called once every folder and test has been added. Where the project's libraries are static
# (the normal build, whose programs are packaged), the test programs link shared copies of them
# instead, made from the same compiled objects: each of over a hundred test programs then links
# its own code alone, not a copy of every library it uses with its debug lines. The delivered
# programs keep the static libraries; only the tests' links change.
function(qz_link_tests_shared)
  if(QZ_SHARED_LIBS OR NOT QZ_BUILD_TESTS OR NOT QZ_TEST_SHARED_LIBS)
    return()
  endif()
  set(names "")
  foreach(dir IN LISTS QZ_SOURCE_DIRS)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(t MATCHES "^qz_" AND type STREQUAL "STATIC_LIBRARY")
          list(APPEND names ${t})
        endif()
      endforeach()
    endif()
  endforeach()

  # Names every library of `names` in the list `value` by its shared copy.
  macro(qz_to_shared value)
    foreach(n IN LISTS names)
      foreach(pass RANGE 1)
        string(REGEX REPLACE "(^|[;<>:,])${n}($|[;<>:,])" "\\1${n}_so\\2" ${value} "${${value}}")
      endforeach()
    endforeach()
  endmacro()

  # The copies are made here, at the top: the imported targets that the libraries' folders found
  # for themselves alone are found again.
  find_package(Qt6 REQUIRED COMPONENTS Multimedia)
  foreach(n IN LISTS names)
    add_library(${n}_so SHARED $<TARGET_OBJECTS:${n}>)
    add_dependencies(${n}_so ${n})
    set_target_properties(${n}_so PROPERTIES QZ_PCH none AUTOMOC OFF UNITY_BUILD OFF
                                             LINKER_LANGUAGE CXX)
    foreach(p IN ITEMS INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
                       INTERFACE_COMPILE_OPTIONS INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
      get_target_property(v ${n} ${p})
      if(v)
        set_target_properties(${n}_so PROPERTIES ${p} "${v}")
      endif()
    endforeach()
    get_target_property(v ${n} INTERFACE_LINK_LIBRARIES)
    if(v)
      qz_to_shared(v)
      set_target_properties(${n}_so PROPERTIES LINK_LIBRARIES "${v}" INTERFACE_LINK_LIBRARIES "${v}")
    endif()
    if(QZ_TEST_LINKER)
      target_link_options(${n}_so PRIVATE -fuse-ld=${QZ_TEST_LINKER})
      if(QZ_TEST_LINKER STREQUAL "lld")
        target_link_options(${n}_so PRIVATE -Wl,--threads=1)
      endif()
    endif()
  endforeach()

  # Every target of the tests' folders (programs and their fixture libraries) links the copies.
  qz_pch_targets_in(${PROJECT_SOURCE_DIR}/tests targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    foreach(p IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(v ${t} ${p})
      if(v)
        qz_to_shared(v)
        set_target_properties(${t} PROPERTIES ${p} "${v}")
      endif()
    endforeach()
  endforeach()
endfunction()
