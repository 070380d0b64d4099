// Memory exhaustion at the handle API: no exception leaves its C functions. This program replaces the global
// allocation function so that a test can make the allocation of a camera object fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "KxUsbCameraLib.h"
#include "PellixLib.h"

namespace {

// Allocations of at least this many bytes fail while it is not 0.
std::size_t g_failFrom = 0;

} // namespace

void *operator new(std::size_t size)
{
    if (g_failFrom != 0 && size >= g_failFrom)
        throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(HandleMemory, AnOpenWithoutMemoryForTheCameraReportsTheBufferError)
{
    PellixCfg cfg{};
    cfg.u32Width = 640;
    cfg.u32Height = 480;
    cfg.u8PixelBytes = 1;
    for (bool byIndex : {false, true}) {
        PellixHandle handle = &cfg;
        Uint32 status = 0;
        g_failFrom = sizeof(KxUsbCameraLib);
        EXPECT_NO_THROW(status = byIndex ? Pellix_open(handle, &cfg, 0) : Pellix_autoopen(handle, &cfg));
        g_failFrom = 0;
        EXPECT_EQ(status, static_cast<Uint32>(USB_CAMERA_BUFFER_ERROR)) << "by index " << byIndex;
        EXPECT_EQ(handle, nullptr);
        // The caller closes whatever an open handed out.
        EXPECT_EQ(Pellix_close(handle), static_cast<Uint32>(USB_CAMERA_NO_ERROR));
    }
}

} // namespace
