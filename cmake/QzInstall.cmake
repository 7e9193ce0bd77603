# Where the build puts what it delivers, and how it is installed.
#
# Every program of the project goes into one folder of the build tree (bin/) and the Snapfile
# library into lib/, laid out as `cmake --install` lays them out under its prefix: the program
# finds its mail helper beside itself in the build exactly as after an install. The programs
# find the library through a run path relative to their own folder, so an install can be moved.
#
# Installed: the programs under bin/; libSnapfile.so with its version and soname under the
# library folder, its public header under include/snapfile/, a CMake package
# (find_package(Snapfile), target Snapfile::Snapfile) and a pkg-config file (snapfile); the
# desktop entry and the program's icon in the freedesktop folders; README.md and docs/ as the
# documentation.

include(GNUInstallDirs)
# The documentation folder is named after the package, not the CMake project.
if(CMAKE_INSTALL_DOCDIR STREQUAL "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qz800forwin)
endif()

set(QZ_OUTPUT_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
set(QZ_OUTPUT_LIB_DIR ${PROJECT_BINARY_DIR}/lib)
set(QZ_PROGRAMS Qz800forWin qz800mail qz800sim qz800cli qz800settings qz800dump)

# Called once every folder has been added.
function(qz_install_deliverables)
  foreach(program IN LISTS QZ_PROGRAMS)
    if(NOT TARGET ${program})
      message(FATAL_ERROR "the program ${program} is not defined")
    endif()
    set_target_properties(${program} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${QZ_OUTPUT_BIN_DIR}
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endforeach()
  # The program sends every mail through the helper beside it.
  add_dependencies(Qz800forWin qz800mail)

  set_target_properties(Snapfile PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QZ_OUTPUT_LIB_DIR}
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0
    SOVERSION ${PROJECT_VERSION_MAJOR})

  install(TARGETS ${QZ_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS Snapfile EXPORT SnapfileTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/snapfile/snapfile.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/snapfile)

  # CMake package.
  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/Snapfile)
  install(EXPORT SnapfileTargets NAMESPACE Snapfile:: DESTINATION ${cmakedir})
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/SnapfileConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/SnapfileConfig.cmake INSTALL_DESTINATION ${cmakedir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/SnapfileConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/SnapfileConfig.cmake
                ${PROJECT_BINARY_DIR}/packaging/SnapfileConfigVersion.cmake
          DESTINATION ${cmakedir})

  # pkg-config, relocatable: the prefix is found from the file's own folder.
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH QZ_PC_TO_PREFIX /${pcdir} /)
  string(REGEX REPLACE "/$" "" QZ_PC_TO_PREFIX "${QZ_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/snapfile.pc.in
                 ${PROJECT_BINARY_DIR}/packaging/snapfile.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/snapfile.pc DESTINATION ${pcdir})

  # Desktop menu entry and icon.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/qz800forwin.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/qz800forwin.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # Documentation.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()
