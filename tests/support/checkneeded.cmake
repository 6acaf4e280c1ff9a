# Reads the libraries PROGRAM needs (OBJDUMP -p) and fails unless one of them
# matches NEEDS, which proves the list was read, or when one matches FORBIDS.
#   cmake -DOBJDUMP=... -DPROGRAM=... -DNEEDS=regex -DFORBIDS=regex -P checkneeded.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the headers of ${PROGRAM}")
endif()
string(REGEX MATCHALL "NEEDED[ \t]+[^\n]+" needed "${headers}")
if(NOT needed MATCHES "${NEEDS}")
  message(FATAL_ERROR "${PROGRAM} names nothing like ${NEEDS}; the check reads nothing: ${needed}")
endif()
if(needed MATCHES "${FORBIDS}")
  message(FATAL_ERROR "${PROGRAM} needs what it must not (${FORBIDS}): ${needed}")
endif()
message(STATUS "${PROGRAM}: ${needed}")
