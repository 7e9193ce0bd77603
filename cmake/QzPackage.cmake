# `cpack -G DEB` in the build folder: one Debian package per install component
# (cmake/QzInstall.cmake), split as Debian splits a program with a shared library:
#   qz800forwin           the program, its mail helper, desktop entry, metainfo and documentation
#   libsnapfile<MAJOR>    the Snapfile shared library alone, named after its soname
#   libsnapfile-dev       header, libSnapfile.so link, CMake package and pkg-config file
#   qz800forwin-tools     qz800cli, qz800settings, qz800dump and qz800sim
# The binaries are stripped; their debug information goes into a -dbgsym package beside each
# (.ddeb, found by build id). Library dependencies are found by dpkg-shlibdeps (package
# dpkg-dev); the packages' dependencies on each other are exact versions, as they come from one
# build. The version of every package is the project version. The library and development
# packages, whose architecture-dependent files lie in the multiarch folder, are "Multi-Arch: same"
# (with their -dbgsym packages), so that they can be installed for several architectures at once;
# this cpack has no field for it, cmake/QzPackageFix.cmake adds it.
set(CPACK_PACKAGE_NAME qz800forwin)
set(CPACK_PACKAGE_VENDOR "The QZ-800 for Linux developers")
set(CPACK_PACKAGE_CONTACT "${QZ_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QZ_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' own library is found in the build; its package is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QZ_OUTPUT_LIB_DIR})
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

foreach(component IN LISTS QZ_COMPONENTS)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${QZ_PACKAGE_${component}})
endforeach()

set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
set(CPACK_COMPONENT_PROGRAM_DEPENDS library)
# Loaded by Qt at run time, so invisible to dpkg-shlibdeps: the window-system plugins.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt's own Japanese texts (standard buttons, file choosers); without them they are English.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "${QZ_PACKAGE_tools}")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
"manager of a QZ-800 wireless data-logger network
Runs a QZ-800 family network of a base unit on USB or LAN, relays and
battery-powered remote units for one user on one PC: it shows the
network as a tree, patrols it for live readings with graphs, keeps
monitoring CSV files and a current-readings XML file, detects warnings
with a notice, a sound and mail, uploads by FTP and downloads recorded
data into data files.
.
The mail helper qz800mail, which sends each mail over SMTP, comes with
it.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file of the package with the library (the others have none): programs built
# against this version run with any later one of the same soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The ldconfig trigger instead of the maintainer scripts cpack writes for a library
# (cmake/QzPackageFix.cmake takes those out again, and mends the -dbgsym packages).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
"library writing the current-readings XML file of a QZ-800 network
Snapfile builds the current-readings document of a QZ-800 wireless
data-logger network (base unit, groups, remote units, channels with
their current values and recorded data) and saves it as an XML file or
loads it again.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"development files of the Snapfile current-readings library
Snapfile builds the current-readings document of a QZ-800 wireless
data-logger network and saves it as an XML file or loads it again.
.
This package holds the header, the CMake package (find_package(Snapfile),
target Snapfile::Snapfile) and the pkg-config file (snapfile).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"tools and base-unit simulator for QZ-800 data-logger networks
Command-line tools that come with the QZ-800 network manager:
 - qz800cli sends one command to a base unit and prints the reply;
 - qz800settings enciphers, deciphers and lists settings files;
 - qz800dump prints a data file as JSON;
 - qz800sim simulates base units, their remote units and USB remote
   units over local sockets, with a sample network.")

set(CPACK_QZ_MULTIARCH_SAME ${QZ_PACKAGE_library} ${QZ_PACKAGE_development})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/QzPackageFix.cmake)
include(CPack)
