# Installs the build into a scratch prefix and builds the example sound
# project (examples/sound_assets) from it with Ninja, over a scratch copy of
# a few sounds: the first build encodes every sound, a second does nothing,
# touching one source re-encodes that one alone, and deleting an output
# rebuilds it alone.
# Arguments: -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DSOUNDS= (a list of
# sound files) -DMAKE_PROGRAM= (ninja)
set(prefix "${WORK_DIR}/prefix")
set(sounds_dir "${WORK_DIR}/sounds")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

# The sounds a build encoded, from the COMMENT of each custom command.
function(build_encodes expected step)
  run("${MAKE_PROGRAM}" -C "${build}")
  string(REGEX MATCHALL "Encoding [^\n]*" lines "${last_output}")
  list(TRANSFORM lines REPLACE "^Encoding " "")
  list(SORT lines)
  list(SORT expected)
  if(NOT lines STREQUAL expected)
    message(FATAL_ERROR "${step}: the build encoded [${lines}], expected [${expected}]:\n${last_output}")
  endif()
endfunction()

# A folder of sounds with a subfolder, a name with a space, which the
# depfile must carry through CMake's rewriting of it and Ninja, and one with
# a '$' too, which goes without a depfile. CMake refuses a '#' in an output.
set(names "")
list(LENGTH SOUNDS count)
math(EXPR last "${count} - 1")
foreach(n RANGE ${last})
  list(GET SOUNDS ${n} sound)
  get_filename_component(name "${sound}" NAME)
  if(n EQUAL 0)
    set(name "door open $x.oga")
  elseif(n EQUAL 1)
    set(name "music/${name}")
  elseif(n EQUAL 2)
    set(name "foot steps.oga")
  endif()
  configure_file("${sound}" "${sounds_dir}/${name}" COPYONLY)
  list(APPEND names "${name}")
endforeach()
list(GET names 0 first)
list(GET names 1 second)

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G Ninja "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DSOUNDS_DIR=${sounds_dir}")

build_encodes("${names}" "first build")
foreach(name IN LISTS names)
  string(REGEX REPLACE "\\.[^./]*$" ".frames" frames "${build}/sounds/${name}")
  if(NOT EXISTS "${frames}" OR NOT EXISTS "${frames}.json")
    message(FATAL_ERROR "the first build did not write ${frames} and its manifest")
  endif()
  file(SIZE "${frames}" bytes)
  if(bytes EQUAL 0)
    message(FATAL_ERROR "${frames} is empty")
  endif()
endforeach()
build_encodes("" "second build")

# Not ahead of the clock: a source in the future stays newer than the
# output made from it, and would be rebuilt every time.
file(TOUCH "${sounds_dir}/${second}")
build_encodes("${second}" "after touching ${second}")
build_encodes("" "build after the touched one")

string(REGEX REPLACE "\\.[^./]*$" ".frames" frames "${build}/sounds/${first}")
file(REMOVE "${frames}")
build_encodes("${first}" "after deleting the frames of ${first}")
build_encodes("" "build after the deleted one")
message(STATUS "the example sound project builds from the installed package, and again only what changed")
