# Installation: headers under include/velmo, the library, a CMake package
# (find_package(velmo) -> velmo::velmo) and a pkg-config file velmo.pc.
include(CMakePackageConfigHelpers)

set(VELMO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmo)

# Components, one Debian package each (cmake/VelmoPackage.cmake): runtime
# (the shared library), dev (headers, CMake package, pkg-config, the
# library's development link), tools (the programs and their manual pages)
# and python (the module, python/CMakeLists.txt).
install(TARGETS velmo EXPORT velmoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${VELMO_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmo COMPONENT dev)
install(EXPORT velmoTargets NAMESPACE velmo:: DESTINATION ${VELMO_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/velmoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/velmoConfig.cmake
  INSTALL_DESTINATION ${VELMO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/velmoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/velmoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/velmoConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/FindVelmoOpenCV.cmake
  DESTINATION ${VELMO_CMAKE_DIR} COMPONENT dev)

# pkg-config: OpenCV has no .pc file here, so its include directory and the
# core library, which the public headers use, go straight into velmo.pc.
set(VELMO_PC_OPENCV_LIBS " ${VelmoOpenCV_core_LIBRARY}")
file(RELATIVE_PATH VELMO_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velmo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
