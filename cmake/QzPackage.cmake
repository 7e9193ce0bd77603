# `cpack -G DEB` in the build folder: one Debian package of everything `cmake --install`
# installs, its library dependencies found by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_PACKAGE_NAME qz800forwin)
set(CPACK_PACKAGE_VENDOR "Quorvel Corp")
set(CPACK_PACKAGE_CONTACT "QZ-800 developers <qz800@example.jp>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Runs a QZ-800 wireless data-logger network; with the Snapfile library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own library lies beside the programs' run path.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Loaded by Qt at run time, so invisible to dpkg-shlibdeps: the window-system plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
include(CPack)
