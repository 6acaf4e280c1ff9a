#include "benchwindow.h"

namespace BenchWindow {

bool showMinimized()
{
    return false;
}

const char *pauseTimer()
{
    return "the thread's sleep";
}

} // namespace BenchWindow
