// Windows keeps a thread's execution state until the thread sets another or
// ends: the system is asked to stay up (ES_SYSTEM_REQUIRED, ES_CONTINUOUS:
// until further notice), not the display, and afterwards the thread's
// earlier state is put back, so that a KeepAwake within another (or a
// caller's own request) leaves things as they were.
#include "device/keepawake.h"
#include "device/keepawake_windows.h"

namespace KeepAwakeWindows {

SetThreadExecutionStateCall &setThreadExecutionState()
{
    static SetThreadExecutionStateCall call = SetThreadExecutionState;
    return call;
}

} // namespace KeepAwakeWindows

KeepAwake::KeepAwake()
    : stateBefore(KeepAwakeWindows::setThreadExecutionState()(ES_CONTINUOUS | ES_SYSTEM_REQUIRED))
{
}

KeepAwake::~KeepAwake()
{
    // 0: the request failed, and there is nothing to undo. A thread that had
    // asked for nothing lasting gets plain ES_CONTINUOUS: no request.
    if (stateBefore == 0)
        return;
    const EXECUTION_STATE before = EXECUTION_STATE(stateBefore);
    KeepAwakeWindows::setThreadExecutionState()((before & ES_CONTINUOUS) ? before : ES_CONTINUOUS);
}
