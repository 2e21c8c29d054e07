# Installs the build into a scratch prefix, then builds and runs the consumer
# against it twice: through find_package and through pkg-config.
# Arguments: -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DC_COMPILER=
set(expected "24 00 40 01 02 02 12 21 11 22 21 12 13 32 31 32")
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_frame program)
  run(${program})
  string(STRIP "${last_output}" got)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${program} printed '${got}', expected '${expected}'")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/cmake" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_BUILD_RPATH=${prefix}/lib")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake")
expect_frame("${WORK_DIR}/cmake/consumer")

file(GLOB pc_file "${prefix}/*/pkgconfig/pelorin.pc" "${prefix}/*/*/pkgconfig/pelorin.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(pkg-config --cflags --libs pelorin)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
get_filename_component(libdir "${pc_dir}" DIRECTORY)
run(${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror "${SOURCE_DIR}/consumer.c" ${flags}
    "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/consumer-pc")
expect_frame("${WORK_DIR}/consumer-pc")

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
message(STATUS "installed package works through find_package and pkg-config")
