# Runs one Qt Test of the Windows build under EMULATOR (Wine) with its log in
# LOG, prints the log and fails when the test failed.
#
#   cmake -DEMULATOR=wine -DPROGRAM=<test.exe> -DLOG=<file> -P runqttest.cmake
file(REMOVE ${LOG})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} -o ${LOG},txt RESULT_VARIABLE result)
if(EXISTS ${LOG})
  file(READ ${LOG} log)
  string(REPLACE "\r\n" "\n" log "${log}")
  message("${log}")
else()
  message("${PROGRAM} wrote no log")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed under ${EMULATOR}: ${result}")
endif()
