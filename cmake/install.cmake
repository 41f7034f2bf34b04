# Installs the library, its header, quaverly.pc and the CMake package.
include(CMakePackageConfigHelpers)

install(TARGETS quaverly EXPORT quaverly-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT quaverly-targets NAMESPACE quaverly::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quaverly)

configure_package_config_file(cmake/quaverly-config.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/quaverly-config.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quaverly)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/quaverly-config-version.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/quaverly-config.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/quaverly-config-version.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quaverly)

# The .pc file locates the prefix relative to itself, so the tree can move.
file(RELATIVE_PATH pc_prefix_from_pcdir "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/quaverly.pc.in "${CMAKE_CURRENT_BINARY_DIR}/quaverly.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/quaverly.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
