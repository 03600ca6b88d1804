# Install rules and Debian packaging.
#
# `cmake --install` lays out prfmod as a system tool and as a library, with
# LIBDIR `lib/<multiarch>` on Debian (lib/x86_64-linux-gnu) and `lib`
# elsewhere:
#   bin/prfmod                              the command
#   share/man/man1/prfmod.1                 its manual page
#   share/doc/prfmod/examples/              the manual's sample files
#   LIBDIR/libprfmod.so.1.*, .so.1          the shared library and its SONAME link
#   LIBDIR/libprfmod.so, LIBDIR/libprfmod.a the link-time name and the static library
#   include/prfmod/*.h                      the headers, for C and C++
#   LIBDIR/cmake/prfmod/                    find_package(prfmod CONFIG): prfmod::core,
#                                           prfmod::core_static
#   LIBDIR/pkgconfig/prfmod.pc              pkg-config --cflags --libs prfmod
#   LIBDIR/pkgconfig/prfmod-static.pc       the same, linking the static library
#   share/doc/PACKAGE/copyright             the licence, once for each package below
# The files belong to three components, each one Debian package from
# `cpack -G DEB`: `tool` (prfmod: command, manual, examples), `lib`
# (libprfmod1: the shared library) and `dev` (libprfmod-dev: the rest).

# Debian's loader, pkg-config and CMake search lib/<multiarch> under
# /usr/local as well as under /usr, so the library goes there under any
# prefix: one layout for an install and for the packages.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PRFMOD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/prfmod)
set(PRFMOD_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package of each component.
set(PRFMOD_TOOL_PACKAGE prfmod)
set(PRFMOD_LIB_PACKAGE libprfmod${PROJECT_VERSION_MAJOR})
set(PRFMOD_DEV_PACKAGE libprfmod-dev)

# ---- The licence -------------------------------------------------------------

# Debian wants the licence in every package, as /usr/share/doc/PACKAGE/copyright;
# an install under a prefix holds all three packages' files, so all three.
foreach(component tool lib dev)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PRFMOD_${upper}_PACKAGE}
    RENAME copyright COMPONENT ${component})
endforeach()

# ---- The command and its manual page ---------------------------------------

install(TARGETS prfmod
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/man/prfmod.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
# The sample profile and command file that the manual's examples use.
install(FILES ${PROJECT_SOURCE_DIR}/examples/sample.ini ${PROJECT_SOURCE_DIR}/examples/sample.cmd
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tool)

# ---- The library -----------------------------------------------------------

set_target_properties(prfmod_core PROPERTIES EXPORT_NAME core)
set_target_properties(prfmod_core_static PROPERTIES EXPORT_NAME core_static)
install(TARGETS prfmod_core prfmod_core_static EXPORT prfmodTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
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

# The .pc files find the prefix from their own place (pcfiledir), so the
# same files serve an install under any --prefix given at install time.
if(IS_ABSOLUTE "${PRFMOD_PKGCONFIG_DIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}"
   OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "prfmod's install directories must be relative to the prefix")
endif()
file(RELATIVE_PATH PRFMOD_PC_TO_PREFIX "/${PRFMOD_PKGCONFIG_DIR}" "/")
string(REGEX REPLACE "/$" "" PRFMOD_PC_TO_PREFIX "${PRFMOD_PC_TO_PREFIX}")
foreach(pc prfmod prfmod-static)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
    DESTINATION ${PRFMOD_PKGCONFIG_DIR} COMPONENT dev)
endforeach()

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
set(CPACK_COMPONENTS_ALL tool lib dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "prfmod developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps reads the libraries each package's binaries link against
# and writes its Depends line. The shared library's package gets a shlibs
# file, and scripts that run ldconfig when it is installed or removed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The development package depends on the library package of its version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS lib)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${PRFMOD_TOOL_PACKAGE})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "The prfmod command, for shell scripts and the prompt: it reads a key,\n\
sets or deletes a key, lists or deletes a section of an INI file, or runs\n\
a command file of such operations. Every change replaces the file in one\n\
step through a temporary file.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${PRFMOD_LIB_PACKAGE})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION
  "The shared prfmod profile library, which reads and rewrites INI files\n\
for C and C++ programs (WinINI_GetProfileString, WinINI_WriteProfileString,\n\
WinINI_GetProfileInt) and offers DOS-style file-name helpers.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${PRFMOD_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "The headers of the prfmod profile library for C and C++, the link to\n\
the shared library, the static library, a CMake package\n\
(find_package(prfmod CONFIG), targets prfmod::core and prfmod::core_static)\n\
and pkg-config files (prfmod, prfmod-static).")

include(CPack)
