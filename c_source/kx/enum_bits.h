// The configuration's enumerations come from callers (Python, ctypes, C) and may hold any 32-bit value, also
// one that names no member. Such a value is copied and compared as its bits and never loaded as the
// enumeration type, for which values outside its members' range do not exist.
#ifndef PELLIX_KX_ENUM_BITS_H
#define PELLIX_KX_ENUM_BITS_H

#include <cstring>

#include "common.h"

template <typename Enum> inline Uint32 EnumBits(const Enum &emValue)
{
    static_assert(sizeof(Enum) == sizeof(Uint32), "the enumerations are 32 bits wide");
    Uint32 u32Bits;
    std::memcpy(&u32Bits, &emValue, sizeof(u32Bits));
    return u32Bits;
}

template <typename Enum> inline void CopyEnum(Enum &emTo, const Enum &emFrom)
{
    std::memcpy(&emTo, &emFrom, sizeof(Enum));
}

#endif // PELLIX_KX_ENUM_BITS_H
