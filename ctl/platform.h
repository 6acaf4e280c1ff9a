#pragma once
#include <cstdio>

// The few things rx330ctl asks of the platform.
namespace CtlPlatform {

// True when the stream is a terminal (a console on Windows).
bool isTerminal(std::FILE *stream);

// Ctrl-C: while installed, every interrupt only counts (see interruptCount).
void installInterruptCounter();
void removeInterruptCounter();
int interruptCount();

} // namespace CtlPlatform
