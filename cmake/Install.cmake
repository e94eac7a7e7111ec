# SPDX-License-Identifier: MIT
# Installation: headers, both shared libraries, the command-line tools, a
# CMake package (find_package(Skorrel++ CONFIG)) and a pkg-config file.
# Every installed file but the .pc file finds the others relative to itself,
# so a prefix can be moved or packaged as a whole.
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

# The .pc file names the prefix it is installed to, as an absolute path
# written at install time (so `cmake --install --prefix` and DESTDIR staging
# give the right one): pkg-config does not resolve a symlink to the file,
# so a prefix found from the file's own folder (${pcfiledir}) would point
# beside the symlink. For a prefix moved after installing,
# `pkg-config --define-prefix` finds it from the file's place instead.
function(skorrel_pc_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
skorrel_pc_path(SKORREL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
skorrel_pc_path(SKORREL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
get_target_property(SKORREL_KIT_NAME kit OUTPUT_NAME)
# Everything but the prefix now; the prefix when installing.
set(SKORREL_PC_PREFIX "@SKORREL_PC_PREFIX@")
configure_file(cmake/skorrel++.pc.in ${PROJECT_BINARY_DIR}/skorrel++.pc.in @ONLY)
install(CODE "
  get_filename_component(SKORREL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  configure_file(\"${PROJECT_BINARY_DIR}/skorrel++.pc.in\" \"${PROJECT_BINARY_DIR}/skorrel++.pc\" @ONLY)"
  COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/skorrel++.pc
  DESTINATION ${SKORREL_PKGCONFIGDIR}
  COMPONENT Development)

# The docs are installed flat, with the consumer example beside them, and
# their links rewritten to match (cmake/InstalledDoc.cmake); .ci/install
# checks that every link of the installed copies resolves.
file(GLOB SKORREL_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
set(SKORREL_INSTALLED_DOCS)
foreach(doc ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${SKORREL_DOCS})
  get_filename_component(name ${doc} NAME)
  set(installed ${PROJECT_BINARY_DIR}/doc/${name})
  add_custom_command(OUTPUT ${installed}
    COMMAND ${CMAKE_COMMAND} -DIN=${doc} -DOUT=${installed}
            -P ${PROJECT_SOURCE_DIR}/cmake/InstalledDoc.cmake
    DEPENDS ${doc} ${PROJECT_SOURCE_DIR}/cmake/InstalledDoc.cmake
    VERBATIM)
  list(APPEND SKORREL_INSTALLED_DOCS ${installed})
endforeach()
add_custom_target(skorrel_installed_docs ALL DEPENDS ${SKORREL_INSTALLED_DOCS})
install(FILES LICENSE ${SKORREL_INSTALLED_DOCS}
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Development)
install(FILES
  examples/consumer/CMakeLists.txt examples/consumer/Makefile
  examples/consumer/main.cpp examples/consumer/vectors.cpp
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer
  COMPONENT Development)

# A Debian package of the whole installation, built with CPack
# (`cmake --workflow --preset package`): one package, libskorrel++, holding
# the libraries, the tools, the headers, the CMake and pkg-config files and
# the docs. Its dependencies come from dpkg-shlibdeps, and it records its
# own shared libraries (a shlibs file and the ldconfig trigger) for packages
# built against it. Only at top level: CPack's files go to the top build
# folder, which a project that adds the library as a subdirectory owns.
if(NOT SKORREL_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME libskorrel++)
set(CPACK_PACKAGE_VENDOR "the libSkorrel++ developers")
set(CPACK_PACKAGE_CONTACT "the libSkorrel++ developers" CACHE STRING
    "The package's maintainer, as the Debian package names it")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Vectors, frames, points, triangles, quads and nested aggregates of them, with exact arithmetic, archived into messages of the bundled platform layer (libskorrelkit).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The .pc file is written as it is installed: it must see the prefix the
# package installs to, not CPack's staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_SET_DESTDIR ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
include(CPack)
