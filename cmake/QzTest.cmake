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
#   `build/tests/<folder>/NAME --gtest_filter=<Suite>.<Case>` (in a clean build, whose programs
#   share binaries, `ctest --test-dir build -R '^NAME$' -V` shows the binary to run instead).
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
#
# A build made once and thrown away (QZ_CLEAN_BUILD) builds the programs of one folder that can
# share a binary into a few test binaries, each compiled as one translation unit: every test file
# compiled on its own loads the 150-200 MB precompiled test header again (about 6 CPU-seconds
# each, half of them page faults), more than most test files take to compile. CTest keeps an
# entry for each program as above, with its name, labels and properties, each a process of its
# own that runs the program's cases alone (a --gtest_filter of the test suites its sources
# define) in a temporary home of its own, with the program's name as the application's name
# (QZ_TEST_PROGRAM, tests/test_main.cpp). A build that is kept builds one program per test.
option(QZ_TEST_GROUPS "In a clean build, build the test programs of a folder into shared binaries"
       ON)
set(QZ_TEST_GROUP_FILES 8 CACHE STRING "Most test files in one shared test binary")
# Programs that keep a binary of their own although they could share one (none). A shared binary
# compiles its files as one translation unit, where a name that two files define does not compile:
# a test file's own constants and helpers that another file of its folder names too are in a
# namespace named after the file, the gtest printer of QString is tests/common/qstring_print.h,
# and a file inside namespace qz names GoogleTest's namespace ::testing (qz::testing hides it).
set(QZ_TEST_APART)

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
  qz_declares_qt_objects(moc BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR} ${T_SOURCES})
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

  set_target_properties(${name} PROPERTIES QZ_TEST_LABELS "${T_LABELS}"
                                           QZ_TEST_PROPERTIES "${T_PROPERTIES}"
                                           QZ_TEST_PER_CASE ${T_PER_CASE} QZ_TEST_SHARDS "${T_SHARDS}")
  if(QZ_CLEAN_BUILD AND QZ_TEST_GROUPS AND NOT (T_PER_CASE AND NOT QZ_SANITIZE))
    # Registered once the folder's list is read through (qz_group_tests), when the definitions
    # and dependencies the folder adds to the program are known.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON
                                             QZ_TEST_NO_APPLICATION ${T_NO_APPLICATION})
    get_property(queued DIRECTORY PROPERTY QZ_TEST_QUEUE)
    if(NOT queued)
      cmake_language(DEFER CALL qz_group_tests)
    endif()
    set_property(DIRECTORY APPEND PROPERTY QZ_TEST_QUEUE ${name})
    return()
  endif()
  qz_register_test(${name} ${name} "")
endfunction()

# Registers the CTest entries of test program `name`, run as `binary` with `filter` (a
# --gtest_filter, or empty for every case of the binary).
function(qz_register_test name binary filter)
  get_property(T_LABELS TARGET ${name} PROPERTY QZ_TEST_LABELS)
  get_property(T_PROPERTIES TARGET ${name} PROPERTY QZ_TEST_PROPERTIES)
  get_property(T_SHARDS TARGET ${name} PROPERTY QZ_TEST_SHARDS)
  get_property(T_PER_CASE TARGET ${name} PROPERTY QZ_TEST_PER_CASE)
  set(args "")
  set(environment "")
  if(filter)
    set(args "--gtest_filter=${filter}")
    set(environment QZ_TEST_PROGRAM=${name})
  endif()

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
      add_test(NAME ${test} COMMAND ${binary} ${args} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${test} PROPERTIES COST 1000)
      if(T_LABELS)
        set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
      endif()
      if(T_PROPERTIES)
        set_tests_properties(${test} PROPERTIES ${T_PROPERTIES})
      endif()
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                   GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index} ${environment})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${binary} ${args} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${T_PROPERTIES})
    endif()
    if(environment)
      set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${environment})
    endif()
  endif()
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QZ_TESTS_${label} ${binary})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QZ_TESTS_all ${binary})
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

# The test suites that the sources of test program `name` define, in `out`.
function(qz_test_suites name out)
  get_target_property(sources ${name} SOURCES)
  set(suites "")
  foreach(source IN LISTS sources)
    get_filename_component(source ${source} ABSOLUTE)
    file(READ ${source} text)
    string(REGEX MATCHALL
           "(^|[^A-Za-z0-9_])(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*,"
           found "${text}")
    foreach(f IN LISTS found)
      string(REGEX REPLACE ".*\\([ \t\r\n]*([A-Za-z_][A-Za-z0-9_]*).*" "\\1" suite "${f}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# Called at the end of a test folder's list (QZ_TEST_GROUPS): puts the folder's programs that can
# share a binary into binaries of at most QZ_TEST_GROUP_FILES files, each compiled as one
# translation unit (a name defined twice is then a compile error, never two definitions the
# linker merges silently), and registers every program's CTest entries. A program shares only
# with programs of the same main (with or without the application object), the same labels (a
# sanitizer build compiles no more than it runs), the same precompiled header, compile and link
# options, no definition of its own that another gives another value, and no test suite of the
# same name. A program of QZ_TEST_APART, one that defines no test suite the filter could find,
# one with a file compiled on its own (QZ_UNITY_ALONE) or a C function of its own (one that
# replaces the system's for the process), an output folder of its own or a folder outside unity
# builds stays a program of its own.
function(qz_group_tests)
  get_property(names DIRECTORY PROPERTY QZ_TEST_QUEUE)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^tests/" "" stem "${folder}")
  string(MAKE_C_IDENTIFIER "${stem}" stem)
  set(alone_files "")
  foreach(f IN LISTS QZ_UNITY_ALONE)
    list(APPEND alone_files ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  set(keys "")
  foreach(name IN LISTS names)
    set(alone OFF)
    if(folder IN_LIST QZ_UNITY_OFF_DIRS OR NOT CMAKE_UNITY_BUILD)
      set(alone ON)
    endif()
    get_target_property(dir ${name} RUNTIME_OUTPUT_DIRECTORY)
    if(dir)
      set(alone ON)
    endif()
    get_target_property(sources ${name} SOURCES)
    set(files "")
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE)
      list(APPEND files ${source})
      # A file compiled on its own, or one that replaces a function of the system's libraries
      # for its process.
      file(STRINGS ${source} replaces REGEX "extern \"C\"")
      if(source IN_LIST alone_files OR replaces)
        set(alone ON)
      endif()
    endforeach()
    qz_test_suites(${name} suites)
    if(NOT suites OR name IN_LIST QZ_TEST_APART)
      set(alone ON)
    endif()
    set_target_properties(${name} PROPERTIES QZ_TEST_FILES "${files}" QZ_TEST_SUITES "${suites}")
    if(alone)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL OFF QZ_TEST_BINARY ${name})
      continue()
    endif()
    get_property(noapp TARGET ${name} PROPERTY QZ_TEST_NO_APPLICATION)
    get_property(labels TARGET ${name} PROPERTY QZ_TEST_LABELS)
    list(SORT labels)
    get_property(libs TARGET ${name} PROPERTY LINK_LIBRARIES)
    set(window OFF)
    list(FILTER libs EXCLUDE REGEX "^qz_test_main")
    if(libs MATCHES "Qt6::(Widgets|Gui)|qz_graph|qz_common_ui|qz_[a-z]+_ui|qz_app")
      set(window ON)
    endif()
    get_property(options TARGET ${name} PROPERTY COMPILE_OPTIONS)
    get_property(link_options TARGET ${name} PROPERTY LINK_OPTIONS)
    string(MD5 key "${noapp}|${labels}|${window}|${options}|${link_options}")
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(members_${key} "")
    endif()
    list(APPEND members_${key} ${name})
  endforeach()

  set(count 0)
  foreach(key IN LISTS keys)
    # Fills binaries in the folder's order, each while the next program fits.
    set(rest ${members_${key}})
    while(rest)
      set(chunk "")
      set(chunk_files 0)
      set(chunk_suites "")
      set(chunk_defs "")
      set(left "")
      foreach(name IN LISTS rest)
        get_property(files TARGET ${name} PROPERTY QZ_TEST_FILES)
        get_property(suites TARGET ${name} PROPERTY QZ_TEST_SUITES)
        get_property(defs TARGET ${name} PROPERTY COMPILE_DEFINITIONS)
        list(LENGTH files n)
        math(EXPR total "${chunk_files} + ${n}")
        set(fits ON)
        if(chunk AND total GREATER QZ_TEST_GROUP_FILES)
          set(fits OFF)
        endif()
        foreach(suite IN LISTS suites)
          if(suite IN_LIST chunk_suites)
            set(fits OFF)
          endif()
        endforeach()
        foreach(def IN LISTS defs)
          string(REGEX REPLACE "=.*" "" def_name "${def}")
          foreach(other IN LISTS chunk_defs)
            string(REGEX REPLACE "=.*" "" other_name "${other}")
            if(def_name STREQUAL other_name AND NOT def STREQUAL other)
              set(fits OFF)
            endif()
          endforeach()
        endforeach()
        if(fits)
          list(APPEND chunk ${name})
          set(chunk_files ${total})
          list(APPEND chunk_suites ${suites})
          list(APPEND chunk_defs ${defs})
        else()
          list(APPEND left ${name})
        endif()
      endforeach()
      set(rest ${left})
      list(LENGTH chunk size)
      if(size EQUAL 1)
        set_target_properties(${chunk} PROPERTIES EXCLUDE_FROM_ALL OFF QZ_TEST_BINARY ${chunk})
        continue()
      endif()
      math(EXPR count "${count} + 1")
      set(binary tests_${stem}_${count})
      qz_make_test_binary(${binary} ${chunk})
    endwhile()
  endforeach()
  # The entries in the folder's order, as a build of one program per test has them.
  foreach(name IN LISTS names)
    get_property(binary TARGET ${name} PROPERTY QZ_TEST_BINARY)
    get_property(filter TARGET ${name} PROPERTY QZ_TEST_FILTER)
    qz_register_test(${name} ${binary} "${filter}")
  endforeach()
endfunction()

# Builds the test programs `ARGN` as one binary `binary`, one translation unit, each program's
# entries to run its own suites in it.
function(qz_make_test_binary binary)
  set(files "")
  set(libs "")
  set(defs "")
  set(includes "")
  set(deps "")
  set(moc OFF)
  foreach(name IN LISTS ARGN)
    get_property(v TARGET ${name} PROPERTY QZ_TEST_FILES)
    list(APPEND files ${v})
    get_property(v TARGET ${name} PROPERTY LINK_LIBRARIES)
    list(APPEND libs ${v})
    get_property(v TARGET ${name} PROPERTY COMPILE_DEFINITIONS)
    list(APPEND defs ${v})
    get_property(v TARGET ${name} PROPERTY INCLUDE_DIRECTORIES)
    list(APPEND includes ${v})
    get_property(v TARGET ${name} PROPERTY MANUALLY_ADDED_DEPENDENCIES)
    list(APPEND deps ${v})
    get_property(v TARGET ${name} PROPERTY AUTOMOC)
    if(v)
      set(moc ON)
    endif()
    # The program's own target only holds what the folder gives it; its moc step is no part of
    # the build.
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endforeach()
  foreach(v IN ITEMS libs defs includes deps)
    list(REMOVE_DUPLICATES ${v})
  endforeach()
  list(GET ARGN 0 first)
  add_executable(${binary} ${files})
  set_target_properties(${binary} PROPERTIES QZ_PCH test AUTOMOC ${moc} UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE 0)
  target_link_libraries(${binary} PRIVATE ${libs})
  target_compile_definitions(${binary} PRIVATE ${defs})
  target_include_directories(${binary} PRIVATE ${includes})
  get_property(v TARGET ${first} PROPERTY COMPILE_OPTIONS)
  if(v)
    target_compile_options(${binary} PRIVATE ${v})
  endif()
  get_property(v TARGET ${first} PROPERTY LINK_OPTIONS)
  if(v)
    target_link_options(${binary} PRIVATE ${v})
  endif()
  if(deps)
    add_dependencies(${binary} ${deps})
  endif()
  foreach(name IN LISTS ARGN)
    get_property(suites TARGET ${name} PROPERTY QZ_TEST_SUITES)
    set(patterns "")
    foreach(suite IN LISTS suites)
      list(APPEND patterns ${suite}.* */${suite}.* ${suite}/* */${suite}/*)
    endforeach()
    list(JOIN patterns ":" filter)
    set_target_properties(${name} PROPERTIES QZ_TEST_BINARY ${binary} QZ_TEST_FILTER "${filter}")
  endforeach()
endfunction()
