# What the Windows programs carry beyond the code (cross-built by
# scripts/build-windows with cmake/mingw-w64.cmake).

# rx_windows_resource(TARGET DESCRIPTION): the icon (drawn at build time by
# the painter, resources/CMakeLists.txt) and the version resource. No-op
# outside Windows.
function(rx_windows_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(RX_RC_NAME ${target})
  set(RX_RC_DESCRIPTION "${description}")
  set(RX_RC_ICON ${RX_WINDOWS_ICON})
  # Four numbers, major,minor,patch,0: a patch release is told apart (0.1 is 0,1,0,0).
  set(RX_RC_VERSION ${PROJECT_VERSION_MAJOR})
  foreach(part MINOR PATCH)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      string(APPEND RX_RC_VERSION ",0")
    else()
      string(APPEND RX_RC_VERSION ",${PROJECT_VERSION_${part}}")
    endif()
  endforeach()
  string(APPEND RX_RC_VERSION ",0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${RX_WINDOWS_ICON})
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} rx_pictures)
endfunction()

# rx_windows_gui(TARGET): a window program, without a console beside it.
function(rx_windows_gui target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
