# pelorin_add_sounds(): a folder of sounds as frame files in a CMake build.
# Each sound is a custom command of its own, so that Ninja encodes them in
# parallel and again only when one changes; the command's --depfile tells
# the build what each output was made from. Installed with the package
# (find_package(pelorin) includes it) and included by pelorin's own build
# for a project that adds pelorin as a subdirectory.
#
#   pelorin_add_sounds(TARGET game_sounds
#     SOURCES door.wav music/theme.ogg
#     OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/sounds
#     QUALITY high
#     OPTIONS --downmix --rate 22050)
#
# SOURCES, relative to the current source directory, become
# OUTPUT_DIR/<path below BASE_DIR (default: the current source directory),
# with .frames for the extension>, each with its NAME.frames.json manifest;
# a source outside BASE_DIR keeps only its file name, and a '#', which CMake
# takes in no output's name, becomes '_' in it. QUALITY is reference,
# high or max (default reference). OPTIONS go to every `pelorin encode` as
# they are; those that choose the outputs (-o, --out-dir, --manifest,
# --no-manifest, --split-channels, --depfile, --batch) are refused, since
# the function chooses them. TARGET is built by default and depends on
# every output; its property PELORIN_FRAME_FILES lists them.
include_guard(GLOBAL)

function(pelorin_add_sounds)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;OUTPUT_DIR;QUALITY;BASE_DIR" "SOURCES;OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pelorin_add_sounds: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required TARGET SOURCES OUTPUT_DIR)
    if(NOT arg_${required})
      message(FATAL_ERROR "pelorin_add_sounds: ${required} is required")
    endif()
  endforeach()
  if(NOT TARGET pelorin::pelorin_command)
    message(FATAL_ERROR "pelorin_add_sounds: the pelorin command (pelorin::pelorin_command) is not in this "
                        "package; build pelorin with PELORIN_BUILD_TOOLS=ON")
  endif()
  if(NOT arg_QUALITY)
    set(arg_QUALITY reference)
  endif()
  foreach(option IN LISTS arg_OPTIONS)
    if(option MATCHES "^(-o|--output|--out-dir|--manifest|--no-manifest|--split-channels|--depfile|--batch)(=.*)?$")
      message(FATAL_ERROR "pelorin_add_sounds: OPTIONS may not hold ${option}: the function chooses each output")
    endif()
  endforeach()
  if(NOT arg_BASE_DIR)
    set(arg_BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  get_filename_component(base "${arg_BASE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output_dir "${arg_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

  set(outputs "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH below "${base}" "${source}")
    if(below MATCHES "^\\.\\./" OR IS_ABSOLUTE "${below}")
      get_filename_component(below "${source}" NAME)
    endif()
    # CMake refuses an output whose name holds a '#' when it generates the build.
    string(REPLACE "#" "_" output_below "${below}")
    get_filename_component(stem "${output_below}" NAME_WLE)
    get_filename_component(folder "${output_below}" DIRECTORY)
    if(folder)
      set(frames "${output_dir}/${folder}/${stem}.frames")
    else()
      set(frames "${output_dir}/${stem}.frames")
    endif()
    if(frames IN_LIST outputs)
      message(FATAL_ERROR "pelorin_add_sounds: two sources of ${arg_TARGET} would both be encoded to ${frames}"
                          " (a '#' in a name becomes '_')")
    endif()
    list(APPEND outputs "${frames}")
    # The depfile adds what the build cannot see from here (a file the
    # sound names); the source itself is a dependency either way. CMake
    # rewrites a depfile without the escape of a '$', and the command
    # refuses names a depfile cannot hold ('=', for one), so such a sound
    # goes without, as does one with a '%', which CMake's rewriting for
    # Make need not keep escaped.
    set(depfile "${frames}.d")
    set(record --depfile "${depfile}")
    if("${source}${frames}" MATCHES "[^-A-Za-z0-9+,/_.~(){}@! ]")
      set(depfile "")
      set(record "")
    endif()
    # Ninja makes an output's folder; Make does not.
    get_filename_component(frames_dir "${frames}" DIRECTORY)
    add_custom_command(OUTPUT "${frames}" "${frames}.json"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${frames_dir}"
      COMMAND pelorin::pelorin_command encode "${source}" -o "${frames}" --quality ${arg_QUALITY} ${arg_OPTIONS}
              ${record} --quiet
      DEPENDS "${source}" "$<TARGET_FILE:pelorin::pelorin_command>"
      DEPFILE "${depfile}"
      COMMENT "Encoding ${below}"
      VERBATIM)
  endforeach()
  add_custom_target(${arg_TARGET} ALL DEPENDS ${outputs})
  set_property(TARGET ${arg_TARGET} PROPERTY PELORIN_FRAME_FILES ${outputs})
endfunction()
