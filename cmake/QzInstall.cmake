# Where the build puts what it delivers, and how it is installed.
#
# Every program of the project goes into one folder of the build tree (bin/) and the Snapfile
# library into lib/, laid out as `cmake --install` lays them out under its prefix: the program
# finds its mail helper beside itself in the build exactly as after an install. The programs
# find the library through a run path relative to their own folder, so an install can be moved;
# in the build tree too, whose run paths are never empty (an empty one is the current folder).
#
# On a Debian system the library, its CMake package and its pkg-config file go into the
# multiarch library folder lib/<triplet> (lib/x86_64-linux-gnu), where Debian's library packages
# keep them, so that the packages made from this build tree (whose prefix is /usr only inside
# them) can be installed for several architectures at once; GNUInstallDirs chooses that folder
# for the prefix /usr alone. The build tree and every install lay the library out the same way.
#
# Installed, in four components (cmake/QzPackage.cmake makes one Debian package of each):
#   program      Qz800forWin and its mail helper qz800mail, the desktop entry, the icon, the
#                AppStream metainfo, their manual pages, README.md and docs/
#   library      libSnapfile.so.MAJOR.MINOR.0 and its soname link
#   development  the header include/snapfile/snapfile.h, the libSnapfile.so link, a CMake
#                package (find_package(Snapfile), target Snapfile::Snapfile) and a pkg-config
#                file (snapfile)
#   tools        qz800cli, qz800settings, qz800dump and qz800sim with their manual pages, the
#                simulator's documentation and sample scenario
# Each component has its own documentation folder share/doc/<package> with the copyright file
# and the changelog. The version of every piece is the project version (CMakeLists.txt).

# A folder the user gave stays; the default "lib" that GNUInstallDirs left in a build folder
# configured before the library moved is replaced once.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  get_property(qz_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR
     (NOT QZ_MULTIARCH_LIBDIR_CHOSEN AND CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND
      qz_libdir_help STREQUAL "Object code libraries (lib)"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
        CACHE PATH "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})" FORCE)
  endif()
  set(QZ_MULTIARCH_LIBDIR_CHOSEN ON CACHE INTERNAL "The library folder has been chosen")
endif()
include(GNUInstallDirs)

set(QZ_OUTPUT_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
set(QZ_OUTPUT_LIB_DIR ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(QZ_PROGRAMS Qz800forWin qz800mail qz800sim qz800cli qz800settings qz800dump)
# The programs with a manual page made from their --help, by component.
set(QZ_PROGRAM_TOOLS qz800mail)
set(QZ_TOOLS qz800cli qz800settings qz800dump qz800sim)

# Package (and documentation folder) name of each component.
set(QZ_PACKAGE_program qz800forwin)
set(QZ_PACKAGE_library libsnapfile${PROJECT_VERSION_MAJOR})
set(QZ_PACKAGE_development libsnapfile-dev)
set(QZ_PACKAGE_tools qz800forwin-tools)
set(QZ_COMPONENTS program library development tools)

# The program's own documentation folder is named after its package, not the CMake project.
if(CMAKE_INSTALL_DOCDIR STREQUAL "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QZ_PACKAGE_program})
endif()

# Who answers for the packages (their Maintainer field and the changelog's signature).
set(QZ_MAINTAINER "QZ-800 for Linux developers <qz800@example.jp>")

# The release date as the changelog writes it: "Tue, 15 Dec 2026 00:00:00 +0000".
if(NOT QZ_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "QZ_RELEASE_DATE must be YYYY-MM-DD")
endif()
math(EXPR qz_y "${CMAKE_MATCH_1}")
math(EXPR qz_m "1${CMAKE_MATCH_2} - 100")
math(EXPR qz_d "1${CMAKE_MATCH_3} - 100")
set(qz_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR qz_month_index "${qz_m} - 1")
list(GET qz_months ${qz_month_index} qz_month)
# Zeller's congruence: 0 Saturday, 1 Sunday, ...
if(qz_m LESS 3)
  math(EXPR qz_zm "${qz_m} + 12")
  math(EXPR qz_zy "${qz_y} - 1")
else()
  set(qz_zm ${qz_m})
  set(qz_zy ${qz_y})
endif()
math(EXPR qz_weekday
     "(${qz_d} + (13 * (${qz_zm} + 1)) / 5 + ${qz_zy} + ${qz_zy} / 4 - ${qz_zy} / 100 + ${qz_zy} / 400) % 7")
set(qz_weekdays Sat Sun Mon Tue Wed Thu Fri)
list(GET qz_weekdays ${qz_weekday} qz_weekday)
set(QZ_RELEASE_DATE_RFC2822 "${qz_weekday}, ${qz_d} ${qz_month} ${qz_y} 00:00:00 +0000")

option(QZ_BUILD_MANPAGES "Make the tools' manual pages from their --help (needs help2man)" ON)
if(QZ_BUILD_MANPAGES)
  find_program(QZ_HELP2MAN help2man)
  if(NOT QZ_HELP2MAN)
    message(FATAL_ERROR "help2man makes the tools' manual pages: install it (scripts/setup) or "
                        "configure with -DQZ_BUILD_MANPAGES=OFF")
  endif()
endif()
find_program(QZ_GZIP gzip REQUIRED)

# Compresses `source` into `output` as Debian wants documentation compressed: gzip -9, no name
# and no time stamp in the header (the same bytes from every build).
function(qz_gzip_file source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QZ_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# Called once every folder has been added.
function(qz_install_deliverables)
  foreach(program IN LISTS QZ_PROGRAMS)
    if(NOT TARGET ${program})
      message(FATAL_ERROR "the program ${program} is not defined")
    endif()
    # The build tree is laid out as an install, so its programs carry the installed run path
    # from the start: relative to their own folder. CMake's own build-tree run path would be
    # padded with empty entries to make room for the install's, and an empty entry means the
    # current folder: a program started in a folder that another user can write would load
    # that user's libraries.
    set_target_properties(${program} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${QZ_OUTPUT_BIN_DIR}
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}"
      BUILD_WITH_INSTALL_RPATH ON)
  endforeach()
  # The program sends every mail through the helper beside it.
  add_dependencies(Qz800forWin qz800mail)

  set_target_properties(Snapfile PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QZ_OUTPUT_LIB_DIR}
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0
    SOVERSION ${PROJECT_VERSION_MAJOR})

  # Shared project libraries (QZ_SHARED_LIBS) lie beside the Snapfile library, where the
  # programs' run path finds them, in the build tree and installed.
  if(QZ_SHARED_LIBS)
    qz_pch_targets_in(${PROJECT_SOURCE_DIR} targets)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(t MATCHES "^qz_" AND type STREQUAL "SHARED_LIBRARY")
        set_target_properties(${t} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QZ_OUTPUT_LIB_DIR})
        install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT program)
      endif()
    endforeach()
  endif()

  install(TARGETS Qz800forWin ${QZ_PROGRAM_TOOLS}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(TARGETS ${QZ_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(TARGETS Snapfile EXPORT SnapfileTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                  NAMELINK_COMPONENT development
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/snapfile/snapfile.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/snapfile COMPONENT development)

  # CMake package.
  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/Snapfile)
  install(EXPORT SnapfileTargets NAMESPACE Snapfile:: DESTINATION ${cmakedir}
          COMPONENT development)
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/SnapfileConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/SnapfileConfig.cmake INSTALL_DESTINATION ${cmakedir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/SnapfileConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/SnapfileConfig.cmake
                ${PROJECT_BINARY_DIR}/packaging/SnapfileConfigVersion.cmake
          DESTINATION ${cmakedir} COMPONENT development)

  # pkg-config, relocatable: the prefix is found from the file's own folder.
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH QZ_PC_TO_PREFIX /${pcdir} /)
  string(REGEX REPLACE "/$" "" QZ_PC_TO_PREFIX "${QZ_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/snapfile.pc.in
                 ${PROJECT_BINARY_DIR}/packaging/snapfile.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/snapfile.pc DESTINATION ${pcdir}
          COMPONENT development)

  # Desktop menu entry, icon and the metainfo that lets software centres list the program.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/qz800forwin.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/qz800forwin.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/jp.example.qz800forwin.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/packaging/jp.example.qz800forwin.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/jp.example.qz800forwin.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)

  # Manual pages: the program's is written by hand, the others are made from each program's
  # --help when it is built.
  set(mandir ${PROJECT_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${mandir})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/Qz800forWin.1.in ${mandir}/Qz800forWin.1 @ONLY)
  qz_gzip_file(${mandir}/Qz800forWin.1 ${mandir}/Qz800forWin.1.gz)
  set(manpages ${mandir}/Qz800forWin.1.gz)
  install(FILES ${mandir}/Qz800forWin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT program)
  if(QZ_BUILD_MANPAGES)
    foreach(tool IN LISTS QZ_PROGRAM_TOOLS QZ_TOOLS)
      add_custom_command(OUTPUT ${mandir}/${tool}.1
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${tool}> -DHELP2MAN=${QZ_HELP2MAN}
                -DVERSION=${PROJECT_VERSION} -DDATE=${QZ_RELEASE_DATE}
                -DOUTPUT=${mandir}/${tool}.1
                -P ${PROJECT_SOURCE_DIR}/cmake/QzManPage.cmake
        DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/cmake/QzManPage.cmake
        COMMENT "Manual page of ${tool}"
        VERBATIM)
      qz_gzip_file(${mandir}/${tool}.1 ${mandir}/${tool}.1.gz)
      list(APPEND manpages ${mandir}/${tool}.1.gz)
      if(tool IN_LIST QZ_TOOLS)
        set(component tools)
      else()
        set(component program)
      endif()
      install(FILES ${mandir}/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
              COMPONENT ${component})
    endforeach()
  endif()

  # Each package's copyright file and changelog, in its own documentation folder.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
                 @ONLY)
  qz_gzip_file(${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  foreach(component IN LISTS QZ_COMPONENTS)
    set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QZ_PACKAGE_${component}})
    install(FILES ${PROJECT_SOURCE_DIR}/COPYRIGHT DESTINATION ${docdir} RENAME copyright
            COMPONENT ${component})
    install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${docdir}
            COMPONENT ${component})
  endforeach()
  add_custom_target(qz_documentation ALL
    DEPENDS ${manpages} ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  # Everything the install takes, without the tests and benchmarks: what scripts/demo builds, so
  # that the install after it finds every file.
  add_custom_target(qz_deliverables)
  add_dependencies(qz_deliverables ${QZ_PROGRAMS} Snapfile qz_documentation)

  # Documentation: the program's, and the simulator's with its sample scenario.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT program)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT program)
  set(toolsdoc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QZ_PACKAGE_tools})
  install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${toolsdoc} COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/sim/sample-network.txt DESTINATION ${toolsdoc}/examples
          COMPONENT tools)
endfunction()
