#pragma once

// The benchmark as the window's process is when its user works elsewhere:
// one top-level window of its own, minimized. Windows 11 need not give such
// a process the finer timer tick it asks for; the pauses must keep their
// length all the same. One file per platform: benchwindow_windows.cpp;
// benchwindow.cpp elsewhere, where there is no such window to make.
namespace BenchWindow {

// True when the window was made and minimized.
bool showMinimized();
// What the pauses wait on, for the figures' heading.
const char *pauseTimer();

} // namespace BenchWindow
