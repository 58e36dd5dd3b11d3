# Headers, the shared library, a CMake package (find_package(DrelmUtil) gives
# DrelmUtil::drelmutil) and drelmutil.pc.
include(CMakePackageConfigHelpers)

install(TARGETS drelmutil EXPORT DrelmUtilTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every header lands under one folder, drelm/, the platform layer's in drelm/<layer>/.
install(DIRECTORY
    ${CMAKE_SOURCE_DIR}/include/drelm
    ${CMAKE_SOURCE_DIR}/platform/nimcore/include/drelm
    ${CMAKE_SOURCE_DIR}/platform/drelmcore/include/drelm
    ${CMAKE_SOURCE_DIR}/platform/host/include/drelm
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/DrelmUtil)
install(EXPORT DrelmUtilTargets NAMESPACE DrelmUtil:: DESTINATION ${config_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/DrelmUtilConfig.cmake.in
  ${CMAKE_BINARY_DIR}/DrelmUtilConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/DrelmUtilConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/DrelmUtilConfig.cmake ${CMAKE_BINARY_DIR}/DrelmUtilConfigVersion.cmake
  DESTINATION ${config_dir})

file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_SOURCE_DIR}/cmake/drelmutil.pc.in ${CMAKE_BINARY_DIR}/drelmutil.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/drelmutil.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
