#pragma once

// Keeps the system from sleeping while a transfer runs: device traffic does
// not count as use, so a machine left alone (a bench loop, an update the
// user walks away from) would sleep when its power plan says, mid-transfer,
// and leave the unit in update mode. The display may still go dark. One file
// per platform answers: keepawake_windows.cpp; keepawake.cpp elsewhere, where
// nothing is asked of the system.
//
// Made and ended on the thread that runs the transfer (the system keeps the
// request with that thread); transfers on several threads each hold one.
class KeepAwake
{
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake &) = delete;
    KeepAwake &operator=(const KeepAwake &) = delete;

private:
    // The thread's request before this one, put back at the end (Windows only).
    [[maybe_unused]] unsigned long stateBefore = 0;
};
