# Runs the built command for its option table and writes the completion
# scripts around it. Arguments: -DTOOL= (the command, after any emulator)
# -DTEMPLATE_DIR= -DOUTPUT_DIR=
execute_process(COMMAND ${EMULATOR} ${TOOL} --completion-table
  RESULT_VARIABLE status OUTPUT_VARIABLE PELORIN_COMPLETION_TABLE ERROR_VARIABLE problem)
if(NOT status EQUAL 0 OR PELORIN_COMPLETION_TABLE STREQUAL "")
  message(FATAL_ERROR "pelorin --completion-table failed (${status}): ${problem}")
endif()
string(STRIP "${PELORIN_COMPLETION_TABLE}" PELORIN_COMPLETION_TABLE)
configure_file(${TEMPLATE_DIR}/pelorin.bash.in ${OUTPUT_DIR}/pelorin @ONLY)
configure_file(${TEMPLATE_DIR}/_pelorin.zsh.in ${OUTPUT_DIR}/_pelorin @ONLY)
