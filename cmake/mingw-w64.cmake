# Cross-compiling the Windows programs on Debian with mingw-w64 (the posix
# thread model, which std::thread needs). scripts/build-windows passes the
# cached static Qt and hidapi in RX_WINDOWS_PREFIXES (a list) and the Wine
# prefix of the build in RX_WINEPREFIX; programs that run at build time
# (rximage, the painter) and the tests run under Wine in that prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${RX_MINGW}-windres)
set(CMAKE_OBJDUMP ${RX_MINGW}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${RX_MINGW}-strip CACHE FILEPATH "")

# Try-compiles see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RX_WINDOWS_PREFIXES RX_WINEPREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${RX_MINGW} ${RX_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(RX_WINE wine)
if(RX_WINE AND RX_WINEPREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${RX_WINEPREFIX} WINEDEBUG=-all ${RX_WINE})
elseif(RX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RX_WINE})
endif()

# One file per program: the C++ runtime and winpthread linked in, so a
# program imports only the system's DLLs; release programs stripped.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
