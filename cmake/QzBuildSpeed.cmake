# Build-time measures: precompiled headers shared by every target (when the compiler cache is
# not used), unity builds for the sanitizer configurations and for a build made once from clean,
# line-table debug information, and quickly compiled test programs.
#
# Precompiled headers: four small host libraries compile the common headers once per
# configuration, and every other target reuses one of them (REUSE_FROM) after all folders are
# added: qz_pch_core (standard library and Qt Core) for the libraries and programs,
# qz_pch_gui (plus Qt Gui and Widgets) for the window-system libraries, qz_pch_test (plus
# GoogleTest) for the test programs of windows and graphs, qz_pch_testcore (the test header
# without Qt Gui and Widgets) for the other test programs. A target chooses another with the
# QZ_PCH property (core, gui, test or none). A target reusing a header must define every macro its host was built
# with (Qt's QT_*_LIB, GoogleTest's GTEST_HAS_PTHREAD), so the gui and test headers go only to
# targets that build on Qt Widgets.

# -g1 keeps function names and line numbers (sanitizer reports, backtraces) without the
# variable and type information nothing in the build reads; -DQZ_DEBUG_LEVEL=2 for a debugger.
set(QZ_DEBUG_LEVEL 1 CACHE STRING "Debug information level passed as -g<level>")
add_compile_options(-g${QZ_DEBUG_LEVEL})

# The test programs' own code is compiled to be compiled quickly, not to run quickly: -Og
# (which keeps GCC's warnings about uninitialised use) instead of the configuration's -O2 takes
# 30-40 % less compile time per test file. The program's libraries under test keep the
# configuration's level; the Debug configuration (the sanitizer builds) keeps -O0.
set(QZ_TEST_OPTIMIZE "-Og" CACHE STRING
    "Optimisation of the test programs' own sources outside the Debug configuration")
# A build made once and thrown away (CI, QZ_CLEAN_BUILD below) compiles the test programs' own
# sources without line tables outside the Debug configuration: no sanitizer report or debugger
# reads them there, and they cost a tenth of each test file's compile time. The sanitizer builds
# (Debug) keep them for their reports; the programs delivered keep theirs for their packages.

# The test programs are linked by LLVM's linker where it is installed (scripts/setup installs it):
# a test program with its libraries and debug lines takes GNU ld about 2.6 CPU-seconds and lld
# about 0.8, and each build links over a hundred of them. The programs delivered keep the
# system's linker, as the packages are checked with it. -DQZ_TEST_LINKER= keeps GNU ld.
find_program(QZ_LLD ld.lld)
if(QZ_LLD)
  set(QZ_TEST_LINKER_DEFAULT lld)
else()
  set(QZ_TEST_LINKER_DEFAULT "")
endif()
set(QZ_TEST_LINKER ${QZ_TEST_LINKER_DEFAULT} CACHE STRING
    "Linker of the test programs (-fuse-ld=<value>); empty: the compiler's default")

# The project's libraries (qz_*) are shared in the sanitizer builds: each test program then links
# only its own code and the libraries' once, where a static link copied every library into every
# program (an AddressSanitizer test program of the app folder was 130-150 MB, most of it the
# libraries' data and relocations, and the build folder 7 GB). The delivered programs of such a
# build find the libraries beside the Snapfile library, through their run path. The normal build
# keeps them static: its programs are the ones packaged.
if(QZ_SANITIZE STREQUAL "")
  set(QZ_SHARED_LIBS_DEFAULT OFF)
else()
  set(QZ_SHARED_LIBS_DEFAULT ON)
endif()
option(QZ_SHARED_LIBS "Build the project's own libraries as shared libraries"
       ${QZ_SHARED_LIBS_DEFAULT})
# Where they stay static, the test programs link shared copies of them (qz_link_tests_shared,
# QzTest.cmake).
option(QZ_TEST_SHARED_LIBS "Link the test programs with shared copies of static project libraries"
       ON)
if(QZ_SHARED_LIBS)
  set(QZ_LIBRARY_TYPE SHARED)
else()
  set(QZ_LIBRARY_TYPE STATIC)
endif()

# A build made once from an empty folder and then thrown away, as CI makes each of its builds
# (a fresh machine, an empty compiler cache): -DQZ_CLEAN_BUILD=ON (scripts/test passes the
# environment variable of that name on). The compiler cache could serve none of its compilations
# and only adds its own work, so it is not used; the build takes precompiled headers and unity
# batches instead, which halve the compile time of the libraries.
option(QZ_CLEAN_BUILD "Build once from clean: unity batches and precompiled headers, no ccache"
       OFF)

# The sanitizer builds are only ever built clean and run once: compile them in batches.
if((QZ_CLEAN_BUILD OR NOT QZ_SANITIZE STREQUAL "") AND NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()
# GCC's -Wsubobject-linkage takes a class defined outside the main file for one that several
# translation units include, which a source file in a unity batch is not; and it names each
# coroutine's frame as a class with linkage, reporting the frame's locals of file-local types
# (GCC bug 101118). Both are false reports of the batches: the builds compiled file by file keep
# the warning.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()

# Precompiled headers or the compiler cache, not both. From cold, a precompiled header halves the
# compile time of the library files and takes a third off the test files (the compiler alone, no
# cache: 222 against 112 CPU-seconds for six libraries, 257 against 161 for ten test programs
# and what they need); what is left of the smallest files is loading the 200 MB header (about
# half a second each), which is why a test program runs moc, and compiles its file, only when it
# declares Qt objects (QzTest.cmake). GCC's precompiled headers are not reproducible (two builds of one header differ), so
# ccache either refuses the compilations that use one or, with sloppiness
# pch_defines,time_macros, keys them on a header that is new in every build directory and never
# hits. Without them the shared cache (CCACHE_BASEDIR, scripts/test) serves every unchanged file
# of every checkout. Default: off when ccache is found, on without it; always on in a clean build.
# (The option was QZ_PCH, default on; a build folder configured then keeps that entry unused.)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(QZ_USE_PCH_DEFAULT OFF)
else()
  set(QZ_USE_PCH_DEFAULT ON)
endif()
option(QZ_USE_PCH "Use precompiled headers" ${QZ_USE_PCH_DEFAULT})
set(QZ_PCH_ON ${QZ_USE_PCH})
if(QZ_CLEAN_BUILD)
  set(QZ_PCH_ON ON)
endif()
if(QZ_PCH_ON AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  # The cache could not serve these compilations; skip its lookups and stores.
  message(STATUS "Precompiled headers: compiling without ccache")
  set(CMAKE_C_COMPILER_LAUNCHER "")
  set(CMAKE_CXX_COMPILER_LAUNCHER "")
endif()

set(QZ_PCH_CORE_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QObject> <QSettings>
  <QString> <QStringList> <QTimer>)
set(QZ_PCH_GUI_HEADERS
  <QColor> <QFont> <QFontMetrics> <QImage> <QPainter> <QPainterPath> <QPolygon> <QRegion>
  <QApplication> <QWidget> <QMouseEvent>)
# The compiler maps a precompiled header and touches nearly every page of it in each file it
# compiles, so a file pays for the whole header in page faults (system time), whatever it uses of
# it: the 200 MB test header costs a small test file about as much system time as compile time.
# GoogleMock (16 MB of the header) is left out: one test uses it and includes it itself.
set(QZ_PCH_TEST_HEADERS <gtest/gtest.h> <QTemporaryDir> <QElapsedTimer>)

function(qz_pch_host name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  set(src ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Host of a precompiled header; generated.\n")
  add_library(${name} STATIC ${src})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE ${H_LIBS})
  target_precompile_headers(${name} PRIVATE ${H_HEADERS})
endfunction()

function(qz_pch_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qz_pch_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Files compiled on their own in a unity build. graph/shapes.cpp, model/chtype.cpp,
# model/regcodec.cpp, model/settingsfilecrypt.cpp, sim/simulator.cpp, the network fixture test and
# the monitor's planted-link test share a file-local name with another file of their target. The other four no longer do, but
# taking them out moves the batch boundaries, and download/gh8file.cpp and kdwfile.cpp,
# gh8writers.cpp and kdwwriters.cpp, monitor/alarmlog.cpp and warnbody.cpp still share
# file-local names: they build only because each pair falls in two batches.
# In the window folders, app/appsettings.cpp repeats aboutdlg.cpp's layout helper Place,
# app/mainview_commands.cpp mainview.cpp's settings key kShowProgDlg, app/treefile.cpp
# msgdlg.cpp's kLineEnd, and monitor/ui/monitorwin.cpp graphsettings.cpp's DluX and DluY.
set(QZ_UNITY_ALONE
  download/usbdl.cpp graph/shapes.cpp monitor/warnevent.cpp sim/simulator.cpp
  model/chkindvalue.cpp model/chtype.cpp model/readingsreq.cpp model/regcodec.cpp
  model/settingsfilecrypt.cpp
  app/appsettings.cpp app/mainview_commands.cpp app/treefile.cpp monitor/ui/monitorwin.cpp
  tests/model/netfixture_test.cpp tests/monitor/plantedlink_test.cpp)

# Folders whose targets are not built in unity batches where the others are (none: a test file's
# own names that another file of its folder repeats are in a namespace named after the file).
set(QZ_UNITY_OFF_DIRS)
# The window folders (app, monitor/ui, download/ui), the graph, Snapfile, app and monitor tests
# build in batches with the files above left out; a build that is made once (clean or sanitizer)
# takes them in batches, where each file compiled alone would load the precompiled header and
# instantiate Qt's and the test framework's templates again (the app library's 31 files alone:
# 271 CPU-seconds in the AddressSanitizer build, 102 in batches). A build kept and rebuilt
# compiles them one by one, so that a changed file rebuilds alone.
if(NOT CMAKE_UNITY_BUILD)
  list(APPEND QZ_UNITY_OFF_DIRS app monitor/ui download/ui tests/app tests/graph tests/monitor
       tests/snapfile)
endif()
# Batch sizes other than CMake's 8: the window libraries load the largest library header, so
# fewer and larger batches.
set(QZ_UNITY_BATCH_SIZES qz_app 16 qz_monitor_ui 12)

# declares: ON when one of the sources (relative to BASE_DIR), or the header of its name, declares
# Qt objects that moc has to see; a target or test program without any runs no moc.
function(qz_declares_qt_objects out)
  cmake_parse_arguments(D "" "BASE_DIR" "" ${ARGN})
  foreach(source IN LISTS D_UNPARSED_ARGUMENTS)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${D_BASE_DIR})
    get_filename_component(base ${source} NAME_WLE)
    get_filename_component(folder ${source} DIRECTORY)
    foreach(file IN ITEMS ${source} ${folder}/${base}.h ${folder}/${base}_p.h)
      if(EXISTS ${file} AND NOT IS_DIRECTORY ${file})
        file(STRINGS ${file} found
             REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include[ \t]*\"(moc_[^\"]*|[^\"]*\\.moc)\"")
        if(found)
          set(${out} ON PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# Called once every folder has been added.
function(qz_apply_pch)
  set(sizes ${QZ_UNITY_BATCH_SIZES})
  while(sizes)
    list(POP_FRONT sizes target size)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
    endif()
  endwhile()
  foreach(f IN LISTS QZ_UNITY_ALONE)
    if(f MATCHES "^tests/" AND NOT QZ_BUILD_TESTS)
      continue()
    endif()
    get_filename_component(dir ${PROJECT_SOURCE_DIR}/${f} DIRECTORY)
    # A file of a subfolder without its own CMakeLists.txt (monitor/ui) belongs to the parent's.
    while(NOT EXISTS ${dir}/CMakeLists.txt)
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${f} DIRECTORY ${dir}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  foreach(dir IN LISTS QZ_UNITY_OFF_DIRS)
    if(dir MATCHES "^tests/" AND NOT QZ_BUILD_TESTS)
      continue()
    endif()
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      qz_pch_targets_in(${PROJECT_SOURCE_DIR}/${dir} targets)
      foreach(t IN LISTS targets)
        set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
      endforeach()
    else()
      # Sources of the parent folder's targets (download/ui, monitor/ui).
      file(GLOB files ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
      get_filename_component(parent ${PROJECT_SOURCE_DIR}/${dir} DIRECTORY)
      set_source_files_properties(${files} DIRECTORY ${parent}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  # A build made once runs moc only for the targets that declare Qt objects, as the test programs
  # do in every build (QzTest.cmake): for the others moc finds nothing, and its empty output file
  # would still be compiled, loading a precompiled header for nothing (about a CPU-second and a
  # half each, for over twenty targets per build).
  if(QZ_CLEAN_BUILD OR NOT QZ_SANITIZE STREQUAL "")
    qz_pch_targets_in(${PROJECT_SOURCE_DIR} targets)
    foreach(t IN LISTS targets)
      get_target_property(automoc ${t} AUTOMOC)
      get_target_property(sources ${t} SOURCES)
      if(NOT automoc OR NOT sources)
        continue()
      endif()
      get_target_property(source_dir ${t} SOURCE_DIR)
      if(sources MATCHES "\\$<")
        # Sources chosen by a generator expression cannot be read here: keep moc.
        continue()
      endif()
      qz_declares_qt_objects(declares BASE_DIR ${source_dir} ${sources})
      if(NOT declares)
        set_target_properties(${t} PROPERTIES AUTOMOC OFF)
      endif()
    endforeach()
  endif()
  # Every test program and its main are marked for the test header (QzTest.cmake); the host
  # of that header is compiled as they are, or the compiler would not use it.
  set(test_options ${QZ_TEST_OPTIMIZE})
  if(QZ_CLEAN_BUILD)
    list(APPEND test_options -g0)
  endif()
  if(test_options)
    qz_pch_targets_in(${PROJECT_SOURCE_DIR} targets)
    foreach(t IN LISTS targets)
      get_target_property(kind ${t} QZ_PCH)
      if(kind STREQUAL "test")
        target_compile_options(${t} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${test_options}>)
      endif()
    endforeach()
  endif()
  if(NOT QZ_PCH_ON)
    return()
  endif()
  qz_pch_host(qz_pch_core HEADERS ${QZ_PCH_CORE_HEADERS} LIBS Qt6::Core)
  qz_pch_host(qz_pch_gui HEADERS ${QZ_PCH_CORE_HEADERS} ${QZ_PCH_GUI_HEADERS}
              LIBS Qt6::Core Qt6::Gui Qt6::Widgets)
  if(TARGET qz_test_main)
    # Two test headers with the same definitions (every test program links Qt Widgets through
    # its main): one with the window-system headers for the tests of windows and graphs, and a
    # lighter one without them for the others, which each pay for the header they load.
    qz_pch_host(qz_pch_test
                HEADERS ${QZ_PCH_CORE_HEADERS} ${QZ_PCH_GUI_HEADERS} ${QZ_PCH_TEST_HEADERS}
                LIBS Qt6::Core Qt6::Gui Qt6::Widgets GTest::gtest)
    qz_pch_host(qz_pch_testcore
                HEADERS ${QZ_PCH_CORE_HEADERS} ${QZ_PCH_TEST_HEADERS}
                LIBS Qt6::Core Qt6::Gui Qt6::Widgets GTest::gtest)
    if(test_options)
      target_compile_options(qz_pch_test PRIVATE $<$<NOT:$<CONFIG:Debug>>:${test_options}>)
      target_compile_options(qz_pch_testcore PRIVATE $<$<NOT:$<CONFIG:Debug>>:${test_options}>)
    endif()
  endif()
  qz_pch_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    if(t MATCHES "^qz_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(kind ${t} QZ_PCH)
    if(NOT kind)
      # The headers carry Qt's definitions, so a target that does not build on Qt (the
      # string table, the Snapfile library) keeps its own headers.
      get_target_property(libs ${t} LINK_LIBRARIES)
      if(NOT libs MATCHES "Qt6::|qz_(common|platform|protocol|model|graph|sim|download|monitor|app)")
        set(kind none)
      elseif(libs MATCHES "Qt6::Widgets|qz_graph|qz_common_ui")
        set(kind gui)
      else()
        set(kind core)
      endif()
    endif()
    if(kind STREQUAL "test")
      # A test program that links no window-system library of the project takes the lighter
      # header; the main (which makes the application object) and the windows' tests the full.
      get_target_property(libs ${t} LINK_LIBRARIES)
      list(FILTER libs EXCLUDE REGEX "^qz_test_main")
      if(NOT t MATCHES "^qz_test_main"
         AND NOT libs MATCHES "Qt6::(Widgets|Gui)|qz_graph|qz_common_ui|qz_[a-z]+_ui|qz_app")
        set(kind testcore)
      endif()
    endif()
    if(kind STREQUAL "none" OR NOT TARGET qz_pch_${kind})
      continue()
    endif()
    target_precompile_headers(${t} REUSE_FROM qz_pch_${kind})
  endforeach()
endfunction()
