# The compiler warnings of this tree, listed once. The desktop build applies
# them to every target (rx_apply_warnings, called by CMakeLists.txt before
# any target); the web build (web/CMakeLists.txt) and the engine's
# WebAssembly test (tests/engine/runinwasm.cmake) use RX_WARNING_FLAGS_GNU.
#
# gcc, clang and em++:
set(RX_WARNING_FLAGS_GNU -Wall -Wextra -Wpedantic -Wshadow)
# MSVC and clang-cl (where -Wall would mean every warning there is):
set(RX_WARNING_FLAGS_MSVC /W4)

# Adds the warnings, and with RX_WARNINGS_AS_ERRORS the flag that turns them
# into errors, to every target created after the call in the calling
# directory and below, C and C++ alike.
function(rx_apply_warnings)
  if(MSVC)
    set(flags ${RX_WARNING_FLAGS_MSVC})
    set(as_errors /WX)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(flags ${RX_WARNING_FLAGS_GNU})
    set(as_errors -Werror)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # Qt Test's QSKIP(statement, ...) is a variadic macro that every test
      # calls with the message only, which clang's -Wpedantic reports: as a
      # GNU extension up to clang 14, as a C++20 one from clang 19 on (whose
      # group has no narrower flag; gcc's -Wpedantic still reports the rest
      # of C++20 in this C++17 tree).
      list(APPEND flags -Wno-gnu-zero-variadic-macro-arguments -Wno-c++20-extensions)
    endif()
  else()
    message(WARNING "No warning flags known for the ${CMAKE_CXX_COMPILER_ID} compiler")
    return()
  endif()
  if(RX_WARNINGS_AS_ERRORS)
    list(APPEND flags ${as_errors})
  endif()
  add_compile_options(${flags})
endfunction()
