# The emulated unit's behaviour (emulatedunit.*), which needs only the
# engine: the desktop build's rxemulatedunit, the web build's websim and the
# engine's WebAssembly test compile these.
set(RX_EMULATED_UNIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/emulatedunit.h
  ${CMAKE_CURRENT_LIST_DIR}/emulatedunit.cpp
)
