// The ring of completed control writes and the frames' begin numbers (settings_ring.h).
#include "settings_ring.h"

#include <cstring>

namespace {

// The terminator must lie within the first PELLIX_SETTING_NAME_BYTES bytes, which is what lets
// ControlIndex copy the name with strcpy.
bool NameFits(const char *pszFunc)
{
    return pszFunc != nullptr && std::memchr(pszFunc, '\0', PELLIX_SETTING_NAME_BYTES) != nullptr;
}

} // namespace

// Finds the name by linear search and adds it on a miss, or returns -1 when the table is full.
// Entries are never removed, so an index stored in a Write stays valid.
Int32 KxSettingsRing::ControlIndex(const char *pszFunc)
{
    for (Int32 i = 0; i < m_s32Known; ++i) {
        if (std::strcmp(m_astKnown[i].szName, pszFunc) == 0)
            return i;
    }
    if (m_s32Known == kControls)
        return -1;
    Known &stNew = m_astKnown[m_s32Known];
    std::strcpy(stNew.szName, pszFunc);
    stNew.u32Latency = 0;
    stNew.bFolded = false;
    return m_s32Known++;
}

void KxSettingsRing::WriteCompleted(const char *pszFunc, Int64 s64Value)
{
    KxLock lock(m_lock);
    const Int32 s32Control = NameFits(pszFunc) ? ControlIndex(pszFunc) : -1;
    if (s32Control < 0) {
        // A control the table cannot name: no frame from now on can be told completely.
        m_bTooMany = true;
        return;
    }
    Write &stSlot = m_astWrites[m_u64WriteCount % kWrites];
    // The slot still holds the oldest write: write number 256 reuses slot 0. Its value must be
    // folded into its control before the slot is overwritten.
    if (m_u64WriteCount >= kWrites) {
        Known &stOld = m_astKnown[stSlot.s32Control];
        stOld.bFolded = true;
        stOld.s64Folded = stSlot.s64Value;
        // Keeps the maximum, because a latency lowered between two writes can give the later one
        // the smaller number.
        if (stSlot.u64InEffectFrom > m_u64FoldedUntil)
            m_u64FoldedUntil = stSlot.u64InEffectFrom;
    }
    // With 10 frames begun and a latency of 2, frames 10 and 11 still count as old and 12 is the
    // first with the new value.
    stSlot.u64InEffectFrom = m_u64FramesBegun + m_astKnown[s32Control].u32Latency;
    stSlot.s32Control = s32Control;
    stSlot.s64Value = s64Value;
    ++m_u64WriteCount;
}

Uint32 KxSettingsRing::SetLatency(const char *pszFunc, Uint32 u32Frames)
{
    if (!NameFits(pszFunc))
        return USB_CAMERA_BUFFER_ERROR;
    KxLock lock(m_lock);
    const Int32 s32Control = ControlIndex(pszFunc);
    if (s32Control < 0)
        return USB_CAMERA_SIZE_EXCEED_ERROR;
    // Applies to later writes only; those already in the ring keep the number computed when they
    // completed.
    m_astKnown[s32Control].u32Latency = u32Frames;
    return USB_CAMERA_NO_ERROR;
}

Uint64 KxSettingsRing::FrameBegins()
{
    KxLock lock(m_lock);
    return m_u64FramesBegun++;
}

Uint32 KxSettingsRing::SettingsOf(Uint64 u64Begin, PellixSetting *pstSettings, Uint32 u32Capacity,
                                  Uint32 *pu32Count) const
{
    if (pu32Count == nullptr || (pstSettings == nullptr && u32Capacity > 0))
        return USB_CAMERA_BUFFER_ERROR;
    KxLock lock(m_lock);
    if (m_bTooMany)
        return USB_CAMERA_SIZE_EXCEED_ERROR;
    if (u64Begin < m_u64FoldedUntil)
        return USB_CAMERA_DATA_LACK_ERROR;
    // Per control, whether a value is in effect and which: the folded one, then each remembered write in
    // the order they completed.
    bool abSet[kControls];
    Int64 as64Value[kControls];
    for (Int32 i = 0; i < m_s32Known; ++i) {
        abSet[i] = m_astKnown[i].bFolded;
        as64Value[i] = m_astKnown[i].s64Folded;
    }
    const Uint64 u64Remembered = m_u64WriteCount < kWrites ? m_u64WriteCount : kWrites;
    // Oldest to newest, so a later write overrides an earlier one: after 300 writes, w runs from
    // 44 to 299.
    for (Uint64 w = m_u64WriteCount - u64Remembered; w < m_u64WriteCount; ++w) {
        const Write &stWrite = m_astWrites[w % kWrites];
        if (stWrite.u64InEffectFrom <= u64Begin) {
            abSet[stWrite.s32Control] = true;
            as64Value[stWrite.s32Control] = stWrite.s64Value;
        }
    }
    Uint32 u32Count = 0;
    for (Int32 i = 0; i < m_s32Known; ++i) {
        if (!abSet[i])
            continue;
        if (u32Count < u32Capacity) {
            std::memcpy(pstSettings[u32Count].szName, m_astKnown[i].szName, PELLIX_SETTING_NAME_BYTES);
            pstSettings[u32Count].s64Value = as64Value[i];
        }
        // Counts past the capacity too, so a caller can pass capacity 0 to learn how many entries
        // it needs.
        ++u32Count;
    }
    *pu32Count = u32Count;
    return USB_CAMERA_NO_ERROR;
}
