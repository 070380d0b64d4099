// Host clock for test programs built before the clock code is in the tree; the library's own definition
// takes precedence over this weak one as soon as it exists. The frame tests never depend on its value.
#include <ctime>

#include "KxUsbCameraLib.h"

__attribute__((weak)) Int64 gettimestamp()
{
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return -1;
    return static_cast<Int64>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}
