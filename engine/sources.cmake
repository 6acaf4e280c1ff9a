# The sources of the protocol engine: plain C++17 with the standard library
# only (no Qt, no hidapi), so that any build can compile them, Emscripten's
# included. Include this file and add RX_ENGINE_DIR to the include path;
# the paths below are absolute, headers listed beside their sources (compile
# the .cpp files). The engine allocates its 2 MiB image storage once per
# UnitEngine.
set(RX_ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(RX_ENGINE_SOURCES
  ${RX_ENGINE_DIR}/base/crc.h
  ${RX_ENGINE_DIR}/base/crc.cpp
  ${RX_ENGINE_DIR}/base/littleendian.h
  ${RX_ENGINE_DIR}/device/hidpacket.h
  ${RX_ENGINE_DIR}/device/hidtransport.h
  ${RX_ENGINE_DIR}/device/linkresult.h
  ${RX_ENGINE_DIR}/device/unitengine.h
  ${RX_ENGINE_DIR}/device/unitengine.cpp
  ${RX_ENGINE_DIR}/firmware/imageheader.h
  ${RX_ENGINE_DIR}/firmware/imageheader.cpp
  ${RX_ENGINE_DIR}/firmware/imagerules.h
  ${RX_ENGINE_DIR}/firmware/imagerules.cpp
  ${RX_ENGINE_DIR}/firmware/imagecatalogue.h
  ${RX_ENGINE_DIR}/firmware/imagecatalogue.cpp
)
# The emulated unit's behaviour (sim/emulatedunit), which needs only the engine.
set(RX_EMULATED_UNIT_SOURCES
  ${RX_ENGINE_DIR}/sim/emulatedunit.h
  ${RX_ENGINE_DIR}/sim/emulatedunit.cpp
)
