#include "device/keepawake.h"

// The systems other than Windows: nothing is asked. (A Linux desktop's idle
// suspend would take a session inhibitor over D-Bus; the programs ask for
// none.)
KeepAwake::KeepAwake() = default;

KeepAwake::~KeepAwake() = default;
