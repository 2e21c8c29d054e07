# On a cross build, the pelorin command and the benchmarks are built only
# where their libraries exist for the target: the options default to ON, and
# a Windows or other cross configure with default options must still succeed.
# Each part left out is named in the configure output with what it lacks. On
# a native build nothing is probed: the parts' own find_package calls stop
# the configure and say what to install (scripts/setup.sh installs it all).
#
# pelorin_cross_build_keep(OPTION PART [PKG_CONFIG module...] [PACKAGES name...])
# turns OPTION off for this configure when any of the pkg-config modules or
# CMake packages is missing for the target.

function(pelorin_cross_build_keep option part)
  if(NOT CMAKE_CROSSCOMPILING OR NOT ${option})
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 needs "" "" "PKG_CONFIG;PACKAGES")
  set(missing "")
  if(needs_PKG_CONFIG)
    find_package(PkgConfig QUIET)
    foreach(module IN LISTS needs_PKG_CONFIG)
      string(MAKE_C_IDENTIFIER "PELORIN_TARGET_${module}" prefix)
      if(PkgConfig_FOUND)
        pkg_check_modules(${prefix} QUIET ${module})
      endif()
      if(NOT ${prefix}_FOUND)
        list(APPEND missing ${module})
      endif()
    endforeach()
  endif()
  foreach(package IN LISTS needs_PACKAGES)
    find_package(${package} QUIET CONFIG)
    if(NOT ${package}_FOUND)
      list(APPEND missing ${package})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(STATUS "pelorin: not building ${part} for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}: "
                   "${missing} not found for the target")
    set(${option} OFF PARENT_SCOPE)
  else()
    message(STATUS "pelorin: building ${part} for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endfunction()
