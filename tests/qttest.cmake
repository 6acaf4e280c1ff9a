# rx_add_qttest(NAME SOURCES... LIBS...): one Qt Test executable linked with the
# core and the test support, registered with ctest on the offscreen platform.
# In the Windows build it runs under Wine (tests/windows/runqttest.cmake).
function(rx_add_qttest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE rxcore rxtestsupport Qt::Test ${T_LIBS})
  if(WIN32)
    rx_add_wine_qttest(${name} "${T_ENV}")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
  rx_own_lock_folders()
endfunction()

# Every test of the calling folder gets a unit lock folder of its own
# (RX330_LOCK_DIR), set once the folder's tests are all added: the emulated
# units of tests running at the same time (ctest -j, or two clones tested at
# once) have the same paths, and would find each other's locks in the one
# default folder.
function(rx_own_lock_folders)
  get_property(deferred DIRECTORY PROPERTY RX_LOCK_FOLDERS_SET)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY RX_LOCK_FOLDERS_SET ON)
    cmake_language(DEFER CALL rx_set_lock_folders)
  endif()
endfunction()

function(rx_set_lock_folders)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/unit-locks/${test})
    file(MAKE_DIRECTORY ${folder})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "RX330_LOCK_DIR=${folder}")
  endforeach()
endfunction()

# The Windows build's Qt Tests under Wine: Qt Test writes nothing to a
# standard output that Wine redirects, so the run writes its log to a file
# (-o FILE,txt) and the wrapper prints it.
function(rx_add_wine_qttest name environment)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:${name}>
            -DLOG=${CMAKE_CURRENT_BINARY_DIR}/${name}.log -P ${PROJECT_SOURCE_DIR}/tests/windows/runqttest.cmake)
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS windows)
endfunction()
