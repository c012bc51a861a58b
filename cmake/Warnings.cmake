# tobrel_warnings(target): the project's warning set, errors when TOBREL_WERROR is on.
function(tobrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  if(TOBREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
