# Compiles every engine source, the emulated unit and tst_engine.cpp with
# EMXX (C++17, as a browser build does), links them into one Node program
# and runs it. Debian's em++ under Node 20 needs NODE_PATH for its own
# modules; SINGLE_FILE keeps the .wasm inside the script, which Node's
# fetch could not load from a file path.
include(${SOURCE_DIR}/engine/sources.cmake)
include(${SOURCE_DIR}/sim/emulatedunit.cmake)
include(${SOURCE_DIR}/cmake/warnings.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{NODE_PATH} /usr/share/nodejs)
set(objects)
foreach(source IN LISTS RX_ENGINE_SOURCES RX_EMULATED_UNIT_SOURCES)
  if(NOT source MATCHES "\\.cpp$")
    continue()
  endif()
  get_filename_component(name ${source} NAME_WE)
  set(object ${WORK_DIR}/${name}.o)
  execute_process(COMMAND ${EMXX} -std=c++17 -O2 ${RX_WARNING_FLAGS_GNU} -Werror -I${SOURCE_DIR} -c ${source} -o ${object}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "em++ failed on ${source}")
  endif()
  list(APPEND objects ${object})
endforeach()
execute_process(COMMAND ${EMXX} -std=c++17 -O2 ${RX_WARNING_FLAGS_GNU} -Werror -sENVIRONMENT=node -sSINGLE_FILE=1
                        -I${SOURCE_DIR} -I${SOURCE_DIR}/sim -I${SOURCE_DIR}/tests/support
                        ${SOURCE_DIR}/tests/engine/tst_engine.cpp ${objects}
                        -o ${WORK_DIR}/tst_engine.js
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "em++ could not build tst_engine.js")
endif()
execute_process(COMMAND ${NODE} ${WORK_DIR}/tst_engine.js RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tst_engine.js failed under Node: ${result}")
endif()
