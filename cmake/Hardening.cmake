# The hardening Debian gives its own packages (dpkg-buildflags with hardening=+all): position
# independent code, stack protector and stack-clash checks, control-flow protection, checked
# string and memory functions, and read-only relocations resolved at start. Left out of the
# sanitizer and fuzz builds, which bring checks of their own, and of unoptimised builds, where
# glibc's checked functions do not work.
option(TOBREL_HARDENING "Build with Debian's hardening flags" ON)

if(TOBREL_HARDENING AND NOT TOBREL_SANITIZE AND NOT TOBREL_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TOBREL_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      add_compile_options(${flag})
    endif()
  endforeach()
  # -U first: some compilers define it already, and a second definition is a warning.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
