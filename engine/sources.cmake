# The sources of the protocol engine, the files of engine/: plain C++17 with
# the standard library only (no Qt, no hidapi), so that any build can compile
# them, Emscripten's included. Include this file and add RX_ENGINE_INCLUDE_DIR
# (the tree's top, so that the engine's files are named "engine/...") to the
# include path; the paths below are absolute, headers listed beside their
# sources (compile the .cpp files). The engine allocates its 2 MiB image
# storage once per UnitEngine.
get_filename_component(RX_ENGINE_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(RX_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/crc.h
  ${CMAKE_CURRENT_LIST_DIR}/crc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/littleendian.h
  ${CMAKE_CURRENT_LIST_DIR}/hidpacket.h
  ${CMAKE_CURRENT_LIST_DIR}/hidtransport.h
  ${CMAKE_CURRENT_LIST_DIR}/linkresult.h
  ${CMAKE_CURRENT_LIST_DIR}/unitengine.h
  ${CMAKE_CURRENT_LIST_DIR}/unitengine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitnames.h
  ${CMAKE_CURRENT_LIST_DIR}/imageheader.h
  ${CMAKE_CURRENT_LIST_DIR}/imageheader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imagerules.h
  ${CMAKE_CURRENT_LIST_DIR}/imagerules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imagecatalogue.h
  ${CMAKE_CURRENT_LIST_DIR}/imagecatalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imagechoice.h
  ${CMAKE_CURRENT_LIST_DIR}/imagechoice.cpp
)
