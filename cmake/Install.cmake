# Install rules and Debian packaging.
#
# `cmake --install` lays out prfmod as a system tool and as a library:
#   bin/prfmod                              the command
#   share/man/man1/prfmod.1                 its manual page
#   share/doc/prfmod/examples/              the manual's sample files
#   lib/libprfmod.a, include/prfmod/*.h     the profile library
#   lib/cmake/prfmod/                       find_package(prfmod CONFIG) -> prfmod::core
#   lib/pkgconfig/prfmod.pc                 pkg-config --cflags --libs prfmod
# The files belong to two components: `tool` (command and manual) and `dev`
# (library, headers, CMake and pkg-config files). `cpack -G DEB` makes one
# Debian package of each.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PRFMOD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/prfmod)
set(PRFMOD_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- The command and its manual page ---------------------------------------

install(TARGETS prfmod
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/man/prfmod.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
# The sample profile and command file that the manual's examples use.
install(FILES ${PROJECT_SOURCE_DIR}/examples/sample.ini ${PROJECT_SOURCE_DIR}/examples/sample.cmd
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tool)

# ---- The library -----------------------------------------------------------

# Consumers see the target as prfmod::core, as inside this build.
set_target_properties(prfmod_core PROPERTIES EXPORT_NAME core)
install(TARGETS prfmod_core EXPORT prfmodTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/prfmod
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")

install(EXPORT prfmodTargets
  NAMESPACE prfmod::
  DESTINATION ${PRFMOD_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/prfmodConfig.cmake.in
  ${PROJECT_BINARY_DIR}/prfmodConfig.cmake
  INSTALL_DESTINATION ${PRFMOD_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/prfmodConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/prfmodConfig.cmake
    ${PROJECT_BINARY_DIR}/prfmodConfigVersion.cmake
  DESTINATION ${PRFMOD_CMAKE_DIR} COMPONENT dev)

# The .pc file finds the prefix from its own place (pcfiledir), so the same
# file serves an install under any --prefix given at install time.
if(IS_ABSOLUTE "${PRFMOD_PKGCONFIG_DIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}"
   OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "prfmod's install directories must be relative to the prefix")
endif()
file(RELATIVE_PATH PRFMOD_PC_TO_PREFIX "/${PRFMOD_PKGCONFIG_DIR}" "/")
string(REGEX REPLACE "/$" "" PRFMOD_PC_TO_PREFIX "${PRFMOD_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/prfmod.pc.in ${PROJECT_BINARY_DIR}/prfmod.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/prfmod.pc
  DESTINATION ${PRFMOD_PKGCONFIG_DIR} COMPONENT dev)

# ---- Debian packages (cpack -G DEB) ----------------------------------------

set(CPACK_PACKAGE_NAME prfmod)
set(CPACK_PACKAGE_VENDOR "prfmod developers")
set(CPACK_PACKAGE_CONTACT "prfmod developers")
# Debian puts the summary on the first line of every package's description,
# above the component's own text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and change Windows-style profile (INI) files")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "prfmod developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME prfmod)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
# dpkg-shlibdeps reads the libraries the command links against (libc,
# libstdc++) and writes the Depends line.
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "The prfmod command, for shell scripts and the prompt: it reads a key,\n\
sets or deletes a key, lists or deletes a section of an INI file, or runs\n\
a command file of such operations. Every change replaces the file in one\n\
step through a temporary file.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libprfmod-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "The static prfmod profile library (WinINI_GetProfileString,\n\
WinINI_WriteProfileString, WinINI_GetProfileInt) and its headers, with a\n\
CMake package (find_package(prfmod CONFIG), target prfmod::core) and a\n\
pkg-config file.")

include(CPack)
