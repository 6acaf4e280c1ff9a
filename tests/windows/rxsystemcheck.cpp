// Says whether the HID library finds this Windows too old for it
// (HidLibrary::systemTooOld): "too old" or "new enough". systemversion.sh
// runs it under Wine told to be one Windows version or another.
#include "device/hidlibrary.h"

#include <cstdio>

int main()
{
    std::puts(HidLibrary::systemTooOld() ? "too old" : "new enough");
    return 0;
}
