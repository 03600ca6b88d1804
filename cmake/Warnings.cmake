# prfmod_warnings(<target>): the project's warning set, as errors when
# PRFMOD_WERROR is on (CI turns it on).
function(prfmod_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PRFMOD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
