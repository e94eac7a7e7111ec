include(CMakePackageConfigHelpers)

install(TARGETS Skorrel++ kit EXPORT Skorrel++Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/ kit/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Skorrel++
  FILES_MATCHING PATTERN "*.h")
install(EXPORT Skorrel++Targets
  NAMESPACE Skorrel++::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Skorrel++)

configure_package_config_file(cmake/Skorrel++Config.cmake.in
  ${PROJECT_BINARY_DIR}/Skorrel++Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Skorrel++)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Skorrel++ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/Skorrel++Config.cmake
  ${PROJECT_BINARY_DIR}/Skorrel++ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Skorrel++)

configure_file(cmake/skorrel++.pc.in ${PROJECT_BINARY_DIR}/skorrel++.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/skorrel++.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
