# Writes the frames that pelorin.dll must reproduce: a generated signal and
# the native example host's frames for it in weighting modes 1 to 4.
#   cmake -DPYTHON=... -DSIGNALS=signals.py -DSEED=N -DENCODER=raw_encoder -DOUT=dir -P native_frames.cmake
foreach(var PYTHON SIGNALS SEED ENCODER OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "native_frames.cmake needs -D${var}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${PYTHON} ${SIGNALS} ${OUT}/signal.raw ${SEED} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the signal generator failed: ${status}")
endif()
foreach(mode 1 2 3 4)
  execute_process(COMMAND ${ENCODER} ${mode}
    INPUT_FILE ${OUT}/signal.raw OUTPUT_FILE ${OUT}/signal-${mode}.frames RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ENCODER} ${mode} failed: ${status}")
  endif()
endforeach()
