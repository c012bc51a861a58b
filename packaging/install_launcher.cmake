# Run by `cmake --install` and CPack: installs the launcher with Exec= the absolute path of the
# program under the prefix installed to. A launcher saying only "tobrel" fails wherever that
# bin folder is not on PATH, as ~/.local/bin is until the next login after it was made.
# Expects TOBREL_LAUNCHER (the source), TOBREL_LAUNCHER_STAGE (a folder of the build),
# TOBREL_BINDIR and TOBREL_DATADIR (as GNUInstallDirs gives them).

foreach(dir BINDIR DATADIR)
  set(${dir} "${TOBREL_${dir}}")
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(program "${BINDIR}/tobrel")
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "no launcher can start a program whose path holds a line break: ${program}")
endif()

# Quoted as an Exec argument: in double quotes when it holds a reserved character, with " ` $ \
# escaped, and every % doubled; then the string escapes of any desktop entry value.
set(argument "${program}")
if(argument MATCHES "[ \t\"'\\><~|&;$*?#`()]")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "\"" "\\\"" argument "${argument}")
  string(REPLACE "`" "\\`" argument "${argument}")
  string(REPLACE "$" "\\$" argument "${argument}")
  set(argument "\"${argument}\"")
endif()
string(REPLACE "%" "%%" argument "${argument}")
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "\t" "\\t" argument "${argument}")

file(READ "${TOBREL_LAUNCHER}" entry)
string(REPLACE "\nExec=tobrel\n" "\nExec=${argument}\n" launcher "${entry}")
if(launcher STREQUAL entry)
  message(FATAL_ERROR "${TOBREL_LAUNCHER} has no line Exec=tobrel to point at the program")
endif()
file(WRITE "${TOBREL_LAUNCHER_STAGE}/tobrel.desktop" "${launcher}")
file(INSTALL DESTINATION "${DATADIR}/applications" TYPE FILE
  FILES "${TOBREL_LAUNCHER_STAGE}/tobrel.desktop")
