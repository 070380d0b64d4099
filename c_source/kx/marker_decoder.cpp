// The marker stream (frames as runs of 512-byte units, each closed by a marker unit) and the frame rules
// both stream decoders share: accepted lengths, the frame record and the board's timestamps.
#include <algorithm>
#include <cstring>

#include "KxUsbCameraLib.h"
#include "enum_bits.h"

namespace {

// Size of a marker unit. The unit's layout runs to byte 511 (the last unit's length), so the stream is
// always cut into units of exactly this size.
constexpr Uint32 kMarkerUnit = 512;
// Bytes of the stream copied into a slot at a time, ahead of the search for the next marker.
constexpr Uint32 kCopyChunk = 16 * 1024;
constexpr Uint8 kMarkerTail[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};

// Offsets inside a marker unit.
constexpr Uint32 kKindOffset = 11;
constexpr Uint32 kCounterOffset = 14;
constexpr Uint32 kTimeOffset = 16;
constexpr Uint32 kLastUnitOffset = 510;

Uint16 BigEndian16(const Uint8 *pu8) { return static_cast<Uint16>(pu8[0] << 8 | pu8[1]); }

Uint32 Smaller(Uint32 a, Uint32 b) { return a < b ? a : b; }

Uint32 Clamped(Uint64 u64Value) { return static_cast<Uint32>(std::min<Uint64>(u64Value, 0xFFFFFFFF)); }

} // namespace

Uint32 checkJPG(const Uint32 &length, Uint8 *data)
{
    if (length < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return 0xFFFFFFFF;
    for (Uint32 i = length - 1; i >= 1; --i) {
        if (data[i] == 0xD9 && data[i - 1] == 0xFF)
            return i;
    }
    return 0xFFFFFFFF;
}

BOOL KxUsbCameraLib::IsMarker(Uint8 *pu8Data)
{
    return memcmp(pu8Data + 4, kMarkerTail, sizeof(kMarkerTail)) == 0;
}

Uint32 KxUsbCameraLib::FirstMarkerUnit(const Uint8 *pu8Data, Uint32 u32Len)
{
    // Independent loads, one per unit: their cache misses overlap.
    for (Uint32 p = 0; u32Len - p >= kMarkerUnit; p += kMarkerUnit) {
        if (memcmp(pu8Data + p + 4, kMarkerTail, sizeof(kMarkerTail)) == 0)
            return p;
    }
    return PELLIX_EVERY_UNIT;
}

bool KxUsbCameraLib::IsNextImageMarker(Uint8 *pu8Unit)
{
    return m_bFrameCntValid && IsMarker(pu8Unit) && pu8Unit[kKindOffset] == 0 &&
           BigEndian16(pu8Unit + kCounterOffset) == static_cast<Uint16>(m_u16FrameCnt + 1);
}

Uint32 KxUsbCameraLib::NominalFrameBytes() const
{
    const Uint32 u32Pixels = m_u32Width * m_u32Height;
    switch (EnumBits(m_emImageFmtMode)) {
    case FORMAT_MODE_RAW:
    case FORMAT_MODE_MON:
        return u32Pixels * m_u8PixelBytes;
    case FORMAT_MODE_RGB:
    case FORMAT_MODE_YUV:
        return u32Pixels * 2;
    case FORMAT_MODE_RAW_D:
    case FORMAT_MODE_MON_D:
        return u32Pixels * m_u8PixelBytes * 2;
    default:
        return 0;
    }
}

bool KxUsbCameraLib::IsAcceptedLength(Uint32 u32Length) const
{
    if (EnumBits(m_emImageFmtMode) == FORMAT_MODE_JPG)
        return true;
    const Uint32 u32Nominal = NominalFrameBytes();
    return u32Nominal != 0 && u32Length == u32Nominal;
}

void KxUsbCameraLib::FillImagePara(PellixCfg *pstUseCfg, Uint8 *)
{
    CopyConfiguration(*pstUseCfg, m_u8DevUsbType);
    pstUseCfg->u32CameraType = m_u32CameraType;
}

void KxUsbCameraLib::AssignTimeStamp(Uint8 *pu8TmpData)
{
    Uint64 u64Time = 0;
    if (MarkersCarryBoardTime()) {
        for (int i = 7; i >= 0; --i)
            u64Time = u64Time << 8 | pu8TmpData[kTimeOffset + i];
    }
    WriteSlot().u64Time = u64Time;
}

void KxUsbCameraLib::RestartFrame()
{
    m_u32WriteDataAcc = 0;
    m_u64FrameSeen = 0;
    m_bFrameOverflowed = false;
}

Uint32 KxUsbCameraLib::DecodeFrameUseMarker(Uint8 *pu8Data, Int32 s32DataLen, Uint32 &u32Lenbase,
                                            Uint8 &u8FrameFinishFlag)
{
    u8FrameFinishFlag = 0;
    if (WriteSlot().pu8ImageData == nullptr) {
        RestartFrame();
        return USB_CAMERA_BUFFER_ERROR;
    }
    if (s32DataLen <= 0)
        return 0;
    if (u32Lenbase == 0) {
        WriteSlot().u64Time = static_cast<Uint64>(gettimestamp());
        FrameBegins();
    }

    const Uint32 u32Len = static_cast<Uint32>(s32DataLen);
    // While the stream keeps its period, its frame's marker is where the period puts it.
    Uint32 u32OnlyAt = LandingTransferBegins(pu8Data, Smaller(u32Lenbase, m_u32BufferSize), u32Len);
    Uint32 u32State = 0;
    Uint32 u32RunStart = 0;  // first byte of this transfer that belongs to the frame in progress
    Uint32 u32RunCopied = 0; // bytes from there on already placed in the slot
    // Places the transfer's bytes up to u32To in the slot, behind those already there.
    auto CopyRun = [&](Uint32 u32To) {
        const Uint64 u64Offset = static_cast<Uint64>(Smaller(u32Lenbase, m_u32BufferSize)) + u32RunCopied;
        if (u32To > u32RunStart + u32RunCopied && u64Offset < m_u32BufferSize)
            StoreInSlot(static_cast<Uint32>(u64Offset), pu8Data + u32RunStart + u32RunCopied,
                        u32To - u32RunStart - u32RunCopied);
        u32RunCopied = u32To - u32RunStart;
    };

    for (Uint32 p = 0; u32Len - p >= kMarkerUnit; p += kMarkerUnit) {
        if (u32OnlyAt != PELLIX_EVERY_UNIT) {
            if (p > u32OnlyAt || u32Len - u32OnlyAt < kMarkerUnit)
                break;
            // The units before it are in place already: nothing is moved.
            p = u32OnlyAt;
            CopyRun(p);
        }
        // Copy a piece ahead of the marker test, which then finds the units in cache. Bytes copied past a
        // marker lie beyond the frame's end in its slot and are copied again for the next frame.
        if (p == u32RunStart + u32RunCopied)
            CopyRun(p + Smaller(kCopyChunk, u32Len - p));
        Uint8 *pu8Unit = pu8Data + p;
        if (!IsMarker(pu8Unit))
            continue;

        AssignTimeStamp(pu8Unit);
        const Uint32 a = Smaller(u32Lenbase, m_u32BufferSize);
        const Uint32 d = p - u32RunStart;
        const Uint32 r = BigEndian16(pu8Unit + kLastUnitOffset);
        const Uint32 L = r == 0 ? a + d : a + d + r - kMarkerUnit;
        // The length the board sent, stored or not: L unless the frame outgrew its slot.
        const Uint64 u64Sent = m_u64FrameSeen + d;
        const Uint32 u32Sent = Clamped(r == 0 ? u64Sent : u64Sent + r - kMarkerUnit);
        // What of the frame fits in the slot; any excess is cut.
        const Uint32 u32Stored = static_cast<Uint32>(std::min<Uint64>(static_cast<Uint64>(a) + d, m_u32BufferSize));
        LandingFrameEnds(static_cast<Uint64>(a) + d);
        PellixCfg &stPara = WriteSlot().stImagePara;
        const Uint16 u16Counter = BigEndian16(pu8Unit + kCounterOffset);
        // Noted before a length error is counted: whoever sees the count can ask for the board's size.
        if (pu8Unit[kKindOffset] == 0)
            m_stStatistics.NoteFrameLength(u32Sent);

        if (m_bFrameOverflowed) {
            // The end of a frame that outgrew its slot: force-read queued its first part then; the rest is
            // no frame of its own.
            ++u8FrameFinishFlag;
            u32State = USB_CAMERA_DATA_LEN_ERROR;
            if (!m_u32ForceReadFlag)
                ReportLengthError(u32Sent);
        } else if (pu8Unit[kKindOffset] != 0) {
            // Statistics frame: no length or counter check.
            ++u8FrameFinishFlag;
            stPara.u32Size = Smaller(L, u32Stored);
            FillImagePara(&stPara, pu8Unit);
            stPara.emImageFmtMode = FORMAT_MODE_STATS;
            CommitFrame();
        } else {
            const bool bJpeg = EnumBits(m_emImageFmtMode) == FORMAT_MODE_JPG;
            // A frame of a fixed size is whole only if all of it is in the slot: a configuration stored
            // without new buffers (refused firmware) can accept a length that its slots do not hold.
            if (IsAcceptedLength(L) && (bJpeg || L <= u32Stored)) {
                if (m_bFrameCntValid && u16Counter != static_cast<Uint16>(m_u16FrameCnt + 1) && m_u32ShotFlag != 1)
                    u32State = USB_CAMERA_FRAME_INDEX_ERROR;
                // Only padding beyond the frame can have been cut.
                ++u8FrameFinishFlag;
                stPara.u32Size = bJpeg
                                     ? checkJPG(Smaller(L, u32Stored), WriteSlot().pu8ImageData) + 1
                                     : L;
                FillImagePara(&stPara, pu8Unit);
                CommitFrame();
            } else if (m_u32ForceReadFlag) {
                stPara.u32Size = Smaller(L, u32Stored);
                FillImagePara(&stPara, pu8Unit);
                ++u8FrameFinishFlag;
                CommitFrame();
                m_stStatistics.CountLengthError();
                u32State = USB_CAMERA_DATA_LEN_ERROR;
            } else {
                // Dropped: the bytes already placed stay in the producer's slot and are written over.
                ++u8FrameFinishFlag;
                u32State = USB_CAMERA_DATA_LEN_ERROR;
                ReportLengthError(L);
            }
        }
        if (pu8Unit[kKindOffset] == 0) {
            m_stStatistics.CountCounter(m_u16FrameCnt, u16Counter, m_bFrameCntValid && m_u32ShotFlag != 1);
            m_u16FrameCnt = u16Counter;
            m_bFrameCntValid = true;
        }

        u32Lenbase = 0;
        m_u64FrameSeen = 0;
        m_bFrameOverflowed = false;
        // The next frame's units are tested again, however few of them this transfer holds.
        u32OnlyAt = PELLIX_EVERY_UNIT;
        u32RunStart = p + kMarkerUnit;
        u32RunCopied = 0;
        LandingFrameBegins(m_u64StreamBytes + u32RunStart);
        // A frame that begins after a marker carries the host time until its own marker stamps it.
        if (u32RunStart < u32Len) {
            WriteSlot().u64Time = static_cast<Uint64>(gettimestamp());
            FrameBegins();
        }
    }

    // The rest of the transfer belongs to the frame in progress.
    const Uint32 a = Smaller(u32Lenbase, m_u32BufferSize);
    const Uint32 u32Tail = u32Len - u32RunStart;
    m_u64FrameSeen += u32Tail;
    if (m_bFrameOverflowed)
        return u32State != 0 ? u32State : u8FrameFinishFlag;
    if (static_cast<Uint64>(a) + u32Tail <= m_u32BufferSize) {
        CopyRun(u32Len);
        u32Lenbase = a + u32Tail;
        return u32State != 0 ? u32State : u8FrameFinishFlag;
    }
    // The frame outgrows its slot: dropped, or with force-read queued with the bytes that fit. Its bytes up
    // to its marker are counted, not stored; the frame after that marker is the next one.
    LeaveLandingStep(a + u32RunCopied);
    m_bFrameStartKnown = false;
    m_bFrameOverflowed = true;
    ++u8FrameFinishFlag;
    if (m_u32ForceReadFlag) {
        CopyRun(u32Len);
        PellixCfg &stPara = WriteSlot().stImagePara;
        stPara.u32Size = m_u32BufferSize;
        FillImagePara(&stPara, nullptr);
        CommitFrame();
        m_stStatistics.CountLengthError();
    }
    u32Lenbase = 0;
    return USB_CAMERA_DATA_LEN_ERROR;
}
