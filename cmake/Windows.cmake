# The Windows build: a native console program with no DLL of its own to ship,
# and, when cross-built here, its tests run under Wine.

# Static C++ run time, libgcc and winpthread: prfmod.exe and the test
# programs import system DLLs only (KERNEL32, msvcrt and their like).
add_link_options(-static)
# The host layer calls the wide (W) functions by name; nothing depends on
# the UNICODE switch. Windows 7 is the oldest system these calls need.
# NOGDI: the library's C function GetPath shares its name with a GDI call
# that prfmod never makes.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX NOGDI _WIN32_WINNT=0x0601)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  # Debian's /usr/bin/wine warns on every start when the 32-bit half is
  # missing, which would land in every test's error stream; the 64-bit
  # loader itself says nothing.
  find_program(PRFMOD_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(PRFMOD_WINE NAMES wine64 wine)
  if(NOT PRFMOD_WINE)
    message(WARNING "Wine not found: the Windows tests cannot run here")
  else()
    set(PRFMOD_WINEPREFIX ${PROJECT_BINARY_DIR}/wine)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${PROJECT_BINARY_DIR}/wine-run
      @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
  endif()
endif()
