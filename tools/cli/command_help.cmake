# Help beyond --help: the nearest name for a mistyped command or option, and
# the bash and zsh completion scripts, made from the option table that the
# built command prints (`pelorin --completion-table`), so that they offer
# every option the command declares, whoever added it.
target_sources(pelorin_tool_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/completion_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_suggestion.cpp)

# A cross build runs the command only through an emulator.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "pelorin: no shell completions in a cross build without CMAKE_CROSSCOMPILING_EMULATOR")
  return()
endif()
set(pelorin_completion_dir ${CMAKE_CURRENT_BINARY_DIR}/completions)
set(pelorin_completion_templates
  ${CMAKE_CURRENT_LIST_DIR}/completion/pelorin.bash.in
  ${CMAKE_CURRENT_LIST_DIR}/completion/_pelorin.zsh.in)
add_custom_command(
  OUTPUT ${pelorin_completion_dir}/pelorin ${pelorin_completion_dir}/_pelorin
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DTOOL=$<TARGET_FILE:pelorin>
          -DTEMPLATE_DIR=${CMAKE_CURRENT_LIST_DIR}/completion -DOUTPUT_DIR=${pelorin_completion_dir}
          -P ${CMAKE_CURRENT_LIST_DIR}/completion/make_completions.cmake
  DEPENDS pelorin ${pelorin_completion_templates} ${CMAKE_CURRENT_LIST_DIR}/completion/make_completions.cmake
  COMMENT "Shell completions for pelorin"
  VERBATIM)
add_custom_target(pelorin_completions ALL DEPENDS ${pelorin_completion_dir}/pelorin ${pelorin_completion_dir}/_pelorin)
# Where the shells look under /usr/local; a package for /usr may need its
# distribution's place (Debian's zsh reads share/zsh/vendor-completions).
set(PELORIN_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions CACHE STRING
    "Where cmake --install puts the bash completion, under the prefix")
set(PELORIN_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions CACHE STRING
    "Where cmake --install puts the zsh completion, under the prefix")
install(FILES ${pelorin_completion_dir}/pelorin DESTINATION ${PELORIN_BASH_COMPLETION_DIR})
install(FILES ${pelorin_completion_dir}/_pelorin DESTINATION ${PELORIN_ZSH_COMPLETION_DIR})
