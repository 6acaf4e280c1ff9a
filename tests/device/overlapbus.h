#pragma once
// A stand-in for hidapi that notices when its process-wide state is used by
// two threads at once (tests/device/overlapbus.cpp). hid_init, hid_exit,
// hid_enumerate, hid_open and hid_open_path each touch that state, as on
// hidapi's Windows backend, where every one of them runs hid_init, which frees
// the global error text, and a failed open writes a new one; each call here
// stays inside for a while, so that calls that are not kept apart overlap.
// hid_error(NULL) counts the reads made while another thread is inside such
// a call: the text such a read returns may be another open's, or freed.
//
// Paths: "overlap:ok-N" opens; "overlap:busy-N" fails as a device that
// another program keeps for itself (the Windows code 0x20 in the error text,
// errno EBUSY), "overlap:denied-N" as one the user may not open (0x5, EACCES).
namespace OverlapBus {

struct Counters {
    int calls = 0;               // calls into the process-wide state
    int mostAtOnce = 0;          // the most such calls in progress at one time
    int errorReadsDuringCalls = 0; // hid_error(NULL) while another thread was inside a call
};

void reset();
Counters counters();

} // namespace OverlapBus
