#pragma once
#include <cstdio>

// The few things rx330ctl asks of the platform. One file per platform
// answers them: platform_posix.cpp, platform_windows.cpp.
namespace CtlPlatform {

// True when the stream is a terminal (a console on Windows).
bool isTerminal(std::FILE *stream);
// True when the stream is a terminal that moves its cursor on the VT escape
// sequences the progress bars are drawn with (on Windows, a console whose
// VT processing setUpTerminal turned on).
bool drawsInPlace(std::FILE *stream);
// The descriptor under a C stream.
int descriptorOf(std::FILE *stream);
// The width in columns of the terminal behind the stream; 0 when unknown.
int terminalColumns(std::FILE *stream);
// Writes to a pipe whose reader has gone fail with an error instead of ending
// the process (no-op where there is no such signal).
void ignoreBrokenPipe();
// Readies the terminal for the program's output, where it must be told:
// standard output and error carry UTF-8 (Chinese product names, paths), and
// the progress bars move the cursor with VT escape sequences. What it changes
// stays changed only while the program runs: it is put back however the
// program ends (its end, or a Ctrl-C, Ctrl-Break or closed window that ends
// it). No-op where terminals take the bytes as they come.
void setUpTerminal();
// The reason given for a unit's device that the user may not open, with %1
// for its path: what to do about it in this system's terms.
const char *deniedTextFormat();

// Ctrl-C, and the requests to end that act like it (SIGTERM; SIGHUP or a
// closed console window): while installed, each only counts (see
// interruptCount). Where the system ends the program soon after such a
// request whatever it does (a closed console window on Windows), the end is
// held back until removeInterruptCounter: remove it only once every record
// of the run is written.
void installInterruptCounter();
// The help's sentence on those other requests to end, in this system's terms
// (wrapped for an 80-column terminal, ending in a newline).
const char *endRequestsHelp();
void removeInterruptCounter();
int interruptCount();

// While `running` is true (set it when the transfers start, clear it when
// the last has its verdict), the end of the user's session (a sign-out, a
// restart, a shutdown) is refused, with a reason the system shows beside the
// program. A session that ends all the same while the interrupt counter is
// installed counts as a closed console window: every transfer stops at the
// next block boundary, and the end is held back until removeInterruptCounter.
// No-op where the session's end reaches the program as a request to end
// (SIGTERM, SIGHUP).
void setTransfersRunning(bool running);

// The bench loop (update --each): a mouse selection in the console (Windows'
// QuickEdit) holds every write to it, and the loop's thread both draws and
// starts units, so selecting is turned off until the program ends, and put
// back with the rest of what setUpTerminal changed. No-op elsewhere.
void turnOffConsoleSelection();

} // namespace CtlPlatform
