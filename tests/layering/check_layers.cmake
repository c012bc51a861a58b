# Fails when a file includes something its layer must not reach.
# Usage: cmake -DROOT=<source root> -P check_layers.cmake
# The pure core, which includes no toolkit, libcurl or POSIX header:
#   text/              -> itself
#   probe/, location/  -> themselves, text/ and the ports (platform/*.h)
#   app/               -> probe/, location/, text/, app/ and the ports
#   platform/*.h       -> other ports only
# The adapters, platform/<technology>/: each uses its own files, the ports and the core, and of
# the other adapters only these shared rooms, which are there to be shared:
#   platform/icon/                 the title drawn as an icon, for whatever shows it
#   platform/qt/qt_main_thread.h   the Qt main thread: where Qt adapters check they are called
#   platform/posix/unique_fd.h     a file descriptor that closes itself
#   platform/xdg/xdg_dirs.h        the XDG base folders
#   platform/dbus/bus_thread_object.h, call_budget.h
#                                  serving an object from QtDBus's thread within a budget per
#                                  caller, for every object the program puts on the bus
# Only the composition roots (main.cpp, run_command.cpp) put adapters together.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT not set")
endif()

set(forbidden_system
  "^Q" "^qt" "^curl/" "^unistd\\.h$" "^fcntl\\.h$" "^signal\\.h$" "^poll\\.h$" "^spawn\\.h$"
  "^pthread\\.h$" "^dlfcn\\.h$" "^sys/" "^netinet/" "^arpa/" "^linux/" "^glib" "^dbus/")

set(violations "")

function(check_folder folder allowed_regex)
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(target "${CMAKE_MATCH_1}")
        if(NOT target MATCHES "${allowed_regex}")
          list(APPEND violations "${file}: \"${target}\"")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(target "${CMAKE_MATCH_1}")
        foreach(pattern IN LISTS forbidden_system)
          if(target MATCHES "${pattern}")
            list(APPEND violations "${file}: <${target}>")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

set(port "platform/[a-z_]+\\.h")
check_folder(text "^text/")
check_folder(probe "^(probe/|text/|${port}$)")
check_folder(location "^(location/|text/|${port}$)")
check_folder(app "^(app/|probe/|location/|text/|${port}$)")

# The adapters: their own folder, the ports, the core, the shared rooms.
set(shared_rooms "platform/icon/[a-z_]+\\.h|platform/qt/qt_main_thread\\.h|platform/posix/unique_fd\\.h|platform/xdg/xdg_dirs\\.h|platform/dbus/(bus_thread_object|call_budget)\\.h")
file(GLOB adapter_folders LIST_DIRECTORIES true "${ROOT}/platform/*")
foreach(folder IN LISTS adapter_folders)
  if(IS_DIRECTORY "${folder}")
    get_filename_component(name "${folder}" NAME)
    file(GLOB_RECURSE files "${folder}/*.h" "${folder}/*.cpp")
    foreach(file IN LISTS files)
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
          set(target "${CMAKE_MATCH_1}")
          # moc's output for the file itself, included at its end, and the interfaces made
          # from the folder's own XML files (cmake/Interfaces.cmake)
          if(NOT target MATCHES "^(platform/${name}/|${port}$|app/|probe/|location/|text/|${shared_rooms}$|[a-z_]+\\.moc$|interfaces/[A-Za-z0-9.]+\\.xml\\.h$)")
            list(APPEND violations "${file}: \"${target}\"")
          endif()
        endif()
      endforeach()
    endforeach()
  endif()
endforeach()

# The ports themselves: top-level headers of platform/ only.
file(GLOB ports "${ROOT}/platform/*.h")
foreach(file IN LISTS ports)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"" AND NOT CMAKE_MATCH_1 MATCHES "^${port}$")
      list(APPEND violations "${file}: \"${CMAKE_MATCH_1}\"")
    elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[^>]*|curl/[^>]*)>")
      list(APPEND violations "${file}: <${CMAKE_MATCH_1}>")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes that cross a layer:\n  ${text}")
endif()
message(STATUS "layers kept")
