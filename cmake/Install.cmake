# SPDX-License-Identifier: MIT
# Installation: headers, both shared libraries, the command-line tools, a
# CMake package (find_package(Skorrel++ CONFIG)) and a pkg-config file.
# Every installed file finds the others relative to itself, so a prefix can
# be moved or packaged as a whole.
include(CMakePackageConfigHelpers)

set(SKORREL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Skorrel++ CACHE STRING
    "Where the CMake package files go, relative to the prefix")
set(SKORREL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig CACHE STRING
    "Where skorrel++.pc goes, relative to the prefix")
mark_as_advanced(SKORREL_CMAKEDIR SKORREL_PKGCONFIGDIR)

install(TARGETS Skorrel++ kit EXPORT Skorrel++Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(DIRECTORY include/ kit/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Skorrel++
  COMPONENT Development
  FILES_MATCHING PATTERN "*.h")
install(EXPORT Skorrel++Targets
  NAMESPACE Skorrel++::
  DESTINATION ${SKORREL_CMAKEDIR}
  COMPONENT Development)

configure_package_config_file(cmake/Skorrel++Config.cmake.in
  ${PROJECT_BINARY_DIR}/Skorrel++Config.cmake
  INSTALL_DESTINATION ${SKORREL_CMAKEDIR})
# The same rule as the SONAME: below 1.0 every minor release may change the
# interface, so a request for 0.1 accepts 0.1.x alone; from 1.0 on, the
# same major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(SKORREL_COMPATIBILITY SameMinorVersion)
else()
  set(SKORREL_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Skorrel++ConfigVersion.cmake
  COMPATIBILITY ${SKORREL_COMPATIBILITY})
install(FILES
  ${PROJECT_BINARY_DIR}/Skorrel++Config.cmake
  ${PROJECT_BINARY_DIR}/Skorrel++ConfigVersion.cmake
  DESTINATION ${SKORREL_CMAKEDIR}
  COMPONENT Development)

# The .pc file finds the prefix from its own folder (${pcfiledir}), unless
# the packager gave absolute folders, which are then written as they are.
function(skorrel_pc_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${SKORREL_PKGCONFIGDIR}")
  set(SKORREL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH SKORREL_PC_TO_PREFIX /${SKORREL_PKGCONFIGDIR} /)
  string(REGEX REPLACE "/$" "" SKORREL_PC_TO_PREFIX "${SKORREL_PC_TO_PREFIX}")
  set(SKORREL_PC_PREFIX "\${pcfiledir}/${SKORREL_PC_TO_PREFIX}")
endif()
skorrel_pc_path(SKORREL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
skorrel_pc_path(SKORREL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
get_target_property(SKORREL_KIT_NAME kit OUTPUT_NAME)
configure_file(cmake/skorrel++.pc.in ${PROJECT_BINARY_DIR}/skorrel++.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/skorrel++.pc
  DESTINATION ${SKORREL_PKGCONFIGDIR}
  COMPONENT Development)

file(GLOB SKORREL_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES README.md CHANGELOG.md LICENSE ${SKORREL_DOCS}
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Development)
