# A Debian package of what `install()` puts in place: the library, the headers,
# the CMake package, drelmutil.pc and the probe. `make package` builds it; its
# dependencies come from the shared libraries it links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drelmutil)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Cluster utility library: remote commands, host identity, addresses, passwords, XML, directory walks, threads")
set(CPACK_PACKAGE_CONTACT "DrelmUtil developers <drelmutil@localhost>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The run-time programs the library starts, which no linked library names.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openssh-client")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
