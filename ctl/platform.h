#pragma once
#include <cstdio>

// The few things rx330ctl asks of the platform.
namespace CtlPlatform {

// True when the stream is a terminal (a console on Windows).
bool isTerminal(std::FILE *stream);
// The descriptor under a C stream.
int descriptorOf(std::FILE *stream);
// The width in columns of the terminal behind the stream; 0 when unknown.
int terminalColumns(std::FILE *stream);
// Writes to a pipe whose reader has gone fail with an error instead of ending
// the process (no-op where there is no such signal).
void ignoreBrokenPipe();

// Ctrl-C, and the requests to end that act like it (SIGTERM; SIGHUP, a closed
// terminal): while installed, each only counts (see interruptCount).
void installInterruptCounter();
void removeInterruptCounter();
int interruptCount();

} // namespace CtlPlatform
