#pragma once

// The engine's pauses between packets (2 ms, 10 ms) set the unit's pace, so
// they must last what they say. One file per platform answers:
// precisesleep.cpp (the thread sleep, already that precise on Linux),
// precisesleep_windows.cpp (Windows' default timer tick is about 15.6 ms).
namespace PreciseSleep {

void sleepMs(unsigned long durationMs);

} // namespace PreciseSleep
