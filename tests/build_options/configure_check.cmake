# Configures pelorin the ways its users do and fails when the configure
# fails or does not say what it leaves out.
# Arguments: -DCHECK=minimal|subproject|cross -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR=
#            -DMAKE_PROGRAM= and, for cross, -DTOOLCHAIN_FILE=
#   minimal     pelorin alone with tests, benchmarks and tools off, while the
#               packages that only those need are hidden
#   subproject  pelorin inside another project (parent/), packages hidden
#   cross       the cross build with the toolchain file and default options
file(REMOVE_RECURSE "${WORK_DIR}")
# Hidden packages: find_package(NAME REQUIRED) for any of them fails. libsndfile
# and libsoxr are found through pkg-config, hidden with it.
set(hide_packages)
foreach(package GTest benchmark nlohmann_json CLI11 PkgConfig)
  list(APPEND hide_packages "-DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON")
endforeach()
set(generator -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")

if(CHECK STREQUAL "minimal")
  set(arguments -S "${SOURCE_DIR}" ${hide_packages}
      -DPELORIN_BUILD_TESTS=OFF -DPELORIN_BUILD_BENCHMARKS=OFF -DPELORIN_BUILD_TOOLS=OFF)
  set(must_say "")
elseif(CHECK STREQUAL "subproject")
  set(arguments -S "${SOURCE_DIR}/tests/build_options/parent" "-DPELORIN_SOURCE_DIR=${SOURCE_DIR}" ${hide_packages})
  set(must_say "")
elseif(CHECK STREQUAL "cross")
  set(arguments -S "${SOURCE_DIR}" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
  # Whether or not the target has the tool's libraries, the output says which.
  set(must_say "pelorin: (not )?building the pelorin command for Windows")
else()
  message(FATAL_ERROR "configure_check.cmake: unknown -DCHECK=${CHECK}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} ${generator} ${arguments} -B "${WORK_DIR}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the ${CHECK} configure failed:\n${out}\n${err}")
endif()
if(must_say AND NOT out MATCHES "${must_say}")
  message(FATAL_ERROR "the ${CHECK} configure does not say '${must_say}':\n${out}")
endif()
message(STATUS "the ${CHECK} configure succeeds")
