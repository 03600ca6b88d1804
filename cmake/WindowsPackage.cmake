# The Windows release: `cpack -G ZIP` in a Windows build makes
# prfmod-<version>-win64.zip, one folder of that name holding
#   prfmod.exe                 the command, with no DLL of its own
#   README.md                  how to install and run it
#   LICENSE.txt                the licence
#   prfmod.html                the manual page, rendered by mandoc
#   examples/sample.ini        the manual's sample profile
#   examples/sample.cmd        and command file

install(TARGETS prfmod RUNTIME DESTINATION . COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT tool)
# With an extension that Windows knows, so that a double click opens it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/examples/sample.ini ${PROJECT_SOURCE_DIR}/examples/sample.cmd
  DESTINATION examples COMPONENT tool)

# Windows has no man(1): the page goes along rendered.
find_program(PRFMOD_MANDOC mandoc)
find_program(PRFMOD_GROFF groff)
set(PRFMOD_MANUAL_SOURCE ${PROJECT_SOURCE_DIR}/man/prfmod.1)
if(PRFMOD_MANDOC)
  set(PRFMOD_MANUAL ${PROJECT_BINARY_DIR}/prfmod.html)
  add_custom_command(OUTPUT ${PRFMOD_MANUAL}
    COMMAND ${PRFMOD_MANDOC} -T html ${PRFMOD_MANUAL_SOURCE} > ${PRFMOD_MANUAL}
    DEPENDS ${PRFMOD_MANUAL_SOURCE} VERBATIM)
elseif(PRFMOD_GROFF)
  set(PRFMOD_MANUAL ${PROJECT_BINARY_DIR}/prfmod.txt)
  add_custom_command(OUTPUT ${PRFMOD_MANUAL}
    COMMAND ${PRFMOD_GROFF} -mdoc -Tascii -P-cbou ${PRFMOD_MANUAL_SOURCE} > ${PRFMOD_MANUAL}
    DEPENDS ${PRFMOD_MANUAL_SOURCE} VERBATIM)
else()
  message(FATAL_ERROR "The Windows package renders the manual with mandoc or groff; neither was found "
                      "(scripts/install-windows-deps installs mandoc)")
endif()
add_custom_target(prfmod_manual ALL DEPENDS ${PRFMOD_MANUAL})
install(FILES ${PRFMOD_MANUAL} DESTINATION . COMPONENT tool)

set(CPACK_PACKAGE_NAME prfmod)
set(CPACK_PACKAGE_VENDOR "prfmod developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME prfmod-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
include(CPack)
