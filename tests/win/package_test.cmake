# The Windows release zip: made by cpack -G ZIP, it holds exactly the files
# that a user needs, and prfmod.exe imports only DLLs that come with
# Windows.
#
# cmake -D CPACK=... -D CONFIG=CPackConfig.cmake -D OBJDUMP=... -D EXE=prfmod.exe
#       -D ZIP=prfmod-<version>-win64.zip -D WORK=<scratch dir> -D LICENSE=<the licence>
#       -P package_test.cmake

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CPACK} -G ZIP --config ${CONFIG} -B ${WORK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/${ZIP})
  message(FATAL_ERROR "cpack -G ZIP made no ${ZIP}:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${WORK}/${ZIP}
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list ${ZIP}: ${err}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" files "${listing}")
list(FILTER files EXCLUDE REGEX "/$")  # directory entries
list(SORT files)
string(REGEX REPLACE "\\.zip$" "" top ${ZIP})
set(expected
  ${top}/LICENSE.txt
  ${top}/README.md
  ${top}/examples/sample.cmd
  ${top}/examples/sample.ini
  ${top}/prfmod.exe
  ${top}/prfmod.html)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds\n  ${files}\ninstead of\n  ${expected}")
endif()

# The manual went along rendered, not as its source.
file(ARCHIVE_EXTRACT INPUT ${WORK}/${ZIP} DESTINATION ${WORK}/unpacked)
file(READ ${WORK}/unpacked/${top}/prfmod.html manual)
if(NOT manual MATCHES "<html" OR NOT manual MATCHES "id=\"EXIT_STATUS\"")
  message(FATAL_ERROR "prfmod.html is not the rendered manual")
endif()

# The licence went along as it is.
file(READ ${WORK}/unpacked/${top}/LICENSE.txt packaged_license)
file(READ ${LICENSE} license)
if(NOT packaged_license STREQUAL license)
  message(FATAL_ERROR "LICENSE.txt in ${ZIP} is not the licence")
endif()

# No DLL to ship: every import is one of Windows' own.
foreach(exe ${EXE} ${WORK}/unpacked/${top}/prfmod.exe)
  execute_process(COMMAND ${OBJDUMP} -p ${exe} RESULT_VARIABLE rc OUTPUT_VARIABLE dump)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${exe} failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  list(TRANSFORM imports REPLACE "DLL Name: " "")
  list(TRANSFORM imports TOUPPER)
  set(own ${imports})
  list(REMOVE_ITEM own KERNEL32.DLL MSVCRT.DLL SHELL32.DLL ADVAPI32.DLL)
  if(NOT imports OR own)
    message(FATAL_ERROR "${exe} imports ${imports}; not Windows' own: ${own}")
  endif()
endforeach()
message(STATUS "${ZIP}: ${files}; imports ${imports}")
