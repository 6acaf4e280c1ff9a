# The layer check against a small tree with one fault of each kind: it must
# fail and name every one of them, so that a check that reads nothing (or
# lets an upward include pass) cannot go unnoticed.
#
#   cmake -DCHECK=checklayers.cmake -DWORK_DIR=<scratch folder> -P refusals.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/engine/crc.h" "#include <cstdint>\n")
file(WRITE "${WORK_DIR}/engine/rules.cpp" "#include \"engine/crc.h\"\n#include <QString>\n#include \"firmware/reader.h\"\n")
file(WRITE "${WORK_DIR}/firmware/rules.cpp" "#include \"engine/crc.h\"\n#include <QString>\n")
file(WRITE "${WORK_DIR}/firmware/reader.h" "#include <QFile>\n")
file(WRITE "${WORK_DIR}/device/link.cpp" "#include \"firmware/reader.h\"\n#include \"ui/widget.h\"\n")
file(WRITE "${WORK_DIR}/ui/widget.h" "#include \"device/link.h\"\n#include \"ui_widget.h\"\n")
file(WRITE "${WORK_DIR}/ui/widget.cpp" "#include \"widget.h\"\n#include \"ctl.h\"\n#include \"missing.h\"\n")
file(WRITE "${WORK_DIR}/ctl/ctl.h" "#include \"firmware/reader.h\"\n")
file(WRITE "${WORK_DIR}/extra/lonely.cpp" "#include \"engine/crc.h\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${text}")
endif()
foreach(expected
    "engine/rules.cpp: the engine includes <QString>"
    "engine/rules.cpp: engine/ includes firmware/reader.h, but firmware/ is not below engine/"
    "device/link.cpp: device/ includes ui/widget.h, but ui/ is not below device/"
    "ui/widget.cpp: ui/ includes ctl/ctl.h, but ctl/ is not below ui/"
    "ui/widget.cpp: \"missing.h\" is no file of the tree"
    "ui/widget.h: \"device/link.h\" is no file of the tree"
    "extra/ holds sources but has no place in the layers"
    "7 fault")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report '${expected}':\n${text}")
  endif()
endforeach()
message(STATUS "the check refused the faulty tree as it should")
