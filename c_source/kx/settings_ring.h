// The controls in effect for each frame: every completed control write with the count of frames that had
// begun by then, so that the controls of any frame still queued can be told from its begin number.
#ifndef PELLIX_KX_SETTINGS_RING_H
#define PELLIX_KX_SETTINGS_RING_H

#include "lock_annotations.h"

#include "common.h"
#include "pellix_records.h"

class KxSettingsRing {
public:
    // Distinct controls told apart, and control writes remembered (older ones are folded into one value
    // per control, which answers only for frames that began after they took effect).
    static constexpr int kControls = 64;
    static constexpr int kWrites = 256;

    // A control write has completed (the control thread): value is what the script was given.
    void WriteCompleted(const char *pszFunc, Int64 s64Value);
    // Frames that begin once a write of pszFunc completed still show the old value for u32Frames frames.
    // USB_CAMERA_BUFFER_ERROR for a null or over-long name, USB_CAMERA_SIZE_EXCEED_ERROR when kControls
    // controls are known already.
    Uint32 SetLatency(const char *pszFunc, Uint32 u32Frames);
    // A frame's first byte has come (the decoding thread): the frame's begin number.
    Uint64 FrameBegins();
    // The controls in effect for the frame with begin number u64Begin: up to u32Capacity of them into
    // pstSettings, their count into *pu32Count. USB_CAMERA_DATA_LACK_ERROR when the remembered writes no
    // longer reach back to that frame; USB_CAMERA_SIZE_EXCEED_ERROR once more than kControls controls were
    // written (the table cannot tell them all).
    Uint32 SettingsOf(Uint64 u64Begin, PellixSetting *pstSettings, Uint32 u32Capacity, Uint32 *pu32Count) const;

private:
    struct Write {
        Uint64 u64InEffectFrom; // the first begin number that the write is in effect for
        Int32 s32Control;
        Int64 s64Value;
    };
    struct Known {
        char szName[PELLIX_SETTING_NAME_BYTES];
        Uint32 u32Latency;
        // The value of the newest write folded out of the ring, if any.
        bool bFolded;
        Int64 s64Folded;
    };
    Int32 ControlIndex(const char *pszFunc) REQUIRES(m_lock);

    // Guards every member below. Taken by the control thread, the decoding thread and readers for a moment
    // each; nothing is called with it held.
    mutable KxMutex m_lock;
    Uint64 m_u64FramesBegun GUARDED_BY(m_lock) = 0;
    Write m_astWrites[kWrites] GUARDED_BY(m_lock) = {};
    // Writes ever completed; the ring holds the newest min(count, kWrites) of them.
    Uint64 m_u64WriteCount GUARDED_BY(m_lock) = 0;
    // Frames that begin before this number may have seen a write folded out of the ring.
    Uint64 m_u64FoldedUntil GUARDED_BY(m_lock) = 0;
    Known m_astKnown[kControls] GUARDED_BY(m_lock) = {};
    Int32 m_s32Known GUARDED_BY(m_lock) = 0;
    bool m_bTooMany GUARDED_BY(m_lock) = false;
};

#endif // PELLIX_KX_SETTINGS_RING_H
