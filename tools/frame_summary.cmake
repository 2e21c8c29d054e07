# Reading, decoding and summarising frame files, behind `pelorin decode` and
# `pelorin info`: a library of its own so that the Python module and the web
# page read frames exactly as the command does. It needs only
# the library and nlohmann-json, so a build without the command (the web
# page's) may include this file on its own.
if(NOT TARGET pelorin_frame_summary)
  find_package(nlohmann_json REQUIRED CONFIG)
  add_library(pelorin_frame_summary STATIC
    ${CMAKE_CURRENT_LIST_DIR}/decode_status_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_streams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_summary.cpp)
  target_include_directories(pelorin_frame_summary PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(pelorin_frame_summary PUBLIC pelorin_static pelorin_internal nlohmann_json::nlohmann_json)
  set_target_properties(pelorin_frame_summary PROPERTIES POSITION_INDEPENDENT_CODE ON)
  pelorin_warnings(pelorin_frame_summary)
endif()
