# Installs the build into a scratch prefix, then builds and runs the C
# consumer against it four ways: shared and static library, each through
# find_package and through pkg-config. The static hosts must need neither
# the shared library nor the C++ runtime.
# Arguments: -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DC_COMPILER=
set(expected_frame "24 00 40 01 02 02 12 21 11 22 21 12 13 32 31 32")
# The ramp 0, 1000, ..., 27000 as the integer decoder rebuilds it from that frame.
set(expected_samples "0 1024 2096 2934 4081 4949 6089 6920 7999 9007 9941 11057 12047 12919 13938 15060 15992 17011 \
18085 18931 20091 20976 21879 23039 23878 24955 25952 27125")
set(expected "${expected_frame}\n${expected_samples}")
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

function(expect_output program)
  run(${program})
  string(STRIP "${last_output}" got)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${program} printed\n${got}\nexpected\n${expected}")
  endif()
endfunction()

# expect_libraries(PROGRAM shared|static): which libraries the program loads.
function(expect_libraries program variant)
  run(readelf -d "${program}")
  set(needed "${last_output}")
  if(variant STREQUAL "shared" AND NOT needed MATCHES "NEEDED.*libpelorin\\.so\\.1\\]")
    message(FATAL_ERROR "${program} does not load libpelorin.so.1:\n${needed}")
  endif()
  if(variant STREQUAL "static")
    foreach(library libpelorin libstdc\\+\\+ libm\\.)
      if(needed MATCHES "NEEDED[^\n]*${library}")
        message(FATAL_ERROR "${program}, linked with the static library, loads ${library}:\n${needed}")
      endif()
    endforeach()
  endif()
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
file(GLOB pc_file "${prefix}/*/pkgconfig/pelorin.pc" "${prefix}/*/*/pkgconfig/pelorin.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
get_filename_component(libdir "${pc_dir}" DIRECTORY)
file(RELATIVE_PATH libdir_in_prefix "${prefix}" "${libdir}")

run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/cmake" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_BUILD_RPATH=${libdir}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake")
foreach(variant shared static)
  expect_output("${WORK_DIR}/cmake/consumer_${variant}")
  expect_libraries("${WORK_DIR}/cmake/consumer_${variant}" ${variant})
endforeach()

set(compile ${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror "${SOURCE_DIR}/consumer.c")
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(pkg-config --cflags --libs pelorin)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${compile} ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/consumer-pc-shared")
expect_output("${WORK_DIR}/consumer-pc-shared")
expect_libraries("${WORK_DIR}/consumer-pc-shared" shared)

# Where both libraries lie, -lpelorin finds the shared one; a prefix with the
# static library alone is what `pkg-config --static` is for.
set(static_prefix "${WORK_DIR}/static-prefix")
file(COPY "${prefix}/include" DESTINATION "${static_prefix}")
file(COPY "${libdir}/libpelorin.a" "${pc_dir}" DESTINATION "${static_prefix}/${libdir_in_prefix}")
set(ENV{PKG_CONFIG_PATH} "${static_prefix}/${libdir_in_prefix}/pkgconfig")
run(pkg-config --static --cflags --libs pelorin)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${compile} ${flags} -o "${WORK_DIR}/consumer-pc-static")
expect_output("${WORK_DIR}/consumer-pc-static")
expect_libraries("${WORK_DIR}/consumer-pc-static" static)

# Only the public API leaves the shared library.
file(GLOB shared "${libdir}/libpelorin.so.*.*.*")
run(nm -D --defined-only "${shared}")
string(REGEX MATCHALL "[ \t][TDB] [A-Za-z_][A-Za-z0-9_]*" symbols "${last_output}")
foreach(symbol IN LISTS symbols)
  string(REGEX REPLACE "^.* " "" name "${symbol}")
  if(NOT name MATCHES "^Pelorin")
    message(FATAL_ERROR "the shared library exports ${name}")
  endif()
endforeach()
run(readelf -d "${shared}")
if(NOT last_output MATCHES "SONAME.*libpelorin\\.so\\.1\\]")
  message(FATAL_ERROR "the shared library has no SONAME libpelorin.so.1:\n${last_output}")
endif()
message(STATUS "installed package works, shared and static, through find_package and pkg-config")
