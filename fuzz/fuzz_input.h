// What every fuzz target shares: the input, read front to back, the report of a violated bound, and a
// quiet standard output.
#ifndef PELLIX_FUZZ_INPUT_H
#define PELLIX_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common.h"

namespace fuzz {

// Reads the input front to back; past its end every read gives 0.
class Input {
public:
    Input(const Uint8 *data, size_t size) : m_data(data), m_size(size) {}
    Uint32 Take(size_t bytes)
    {
        Uint32 value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = value << 8 | (m_pos < m_size ? m_data[m_pos++] : 0);
        return value;
    }
    const Uint8 *Rest(size_t &length)
    {
        length = length < m_size - m_pos ? length : m_size - m_pos;
        const Uint8 *at = m_data + m_pos;
        m_pos += length;
        return at;
    }
    bool Done() const { return m_pos >= m_size; }

private:
    const Uint8 *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

[[noreturn]] inline void Violated(const char *what)
{
    fprintf(stderr, "bound violated: %s\n", what);
    abort();
}

// The driver's own messages on standard output would flood the fuzzer's log.
inline void QuietStdout()
{
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
}

} // namespace fuzz

#endif // PELLIX_FUZZ_INPUT_H
