// Preloaded into a test's child interpreter: replaces the global allocation functions, so that the test can
// make every C++ allocation of the library fail from a chosen moment on (pellix_fail_new(1)).
#include <cstdlib>
#include <new>

namespace {

bool g_bFail = false;

} // namespace

extern "C" __attribute__((visibility("default"))) void pellix_fail_new(int fail) { g_bFail = fail != 0; }

__attribute__((visibility("default"))) void *operator new(std::size_t size)
{
    if (g_bFail)
        throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

__attribute__((visibility("default"))) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete(void *p, std::size_t) noexcept { std::free(p); }
