# Fails when PROGRAM needs a library that its layer may not use, read from
# its headers with OBJDUMP -p (ELF or Windows). NEEDED is a regular expression that one of
# the needed libraries must match (so that a check which reads nothing
# fails), REFUSED one that none may match; ALLOWED, when given, one that every
# library must match, compared in upper case (Windows' DLL names vary in case).
#
#   cmake -DOBJDUMP=objdump -DPROGRAM=<file> -DNEEDED=<regex> -DREFUSED=<regex> [-DALLOWED=<regex>] -P checklinks.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the headers of ${PROGRAM}")
endif()
# ELF lists its libraries as NEEDED, a Windows program its DLLs as "DLL Name:".
string(REGEX MATCHALL "(NEEDED|DLL Name:)[ \t]+[^\n]+" needed "${headers}")
if(NOT needed MATCHES "${NEEDED}")
  message(FATAL_ERROR "${PROGRAM} needs nothing that matches ${NEEDED}; the check reads nothing: ${needed}")
endif()
foreach(library IN LISTS needed)
  if(library MATCHES "${REFUSED}")
    message(FATAL_ERROR "${PROGRAM} needs ${library} (none may match ${REFUSED}): ${needed}")
  endif()
  string(TOUPPER "${library}" upper)
  if(ALLOWED AND NOT upper MATCHES "${ALLOWED}")
    message(FATAL_ERROR "${PROGRAM} needs ${library}, which is not one of ${ALLOWED}: ${needed}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: ${needed}")
