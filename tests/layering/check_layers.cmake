# Fails when a file of the pure core includes something its layer must not reach.
# Usage: cmake -DROOT=<source root> -P check_layers.cmake
#   text/              -> itself
#   probe/, location/  -> themselves, text/ and the ports (platform/*.h)
#   app/               -> probe/, location/, text/, app/ and the ports
#   platform/*.h       -> other ports only
# and none of them a toolkit, libcurl or a POSIX header.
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
