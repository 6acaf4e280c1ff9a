# rx330ctl --version: its standard output is exactly "rx330ctl VERSION" and one
# line end (\r\n: Windows' text mode), and it exits 0. Standard error is
# printed, not judged: what the libraries under the program say about the
# environment (Qt 6 about a locale that is not UTF-8, Wine about its own
# set-up) is no part of the version.
#   cmake [-DEMULATOR=...] -DPROGRAM=rx330ctl -DVERSION=X.Y.Z -P version.cmake
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --version
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT err STREQUAL "")
  message(STATUS "rx330ctl --version wrote on standard error:\n${err}")
endif()
string(REPLACE "." "\\." version_pattern "${VERSION}")
if(NOT rc STREQUAL "0" OR NOT out MATCHES "^rx330ctl ${version_pattern}\r?\n$")
  message(FATAL_ERROR "rx330ctl --version exited ${rc} and printed [${out}], not [rx330ctl ${VERSION}]")
endif()
