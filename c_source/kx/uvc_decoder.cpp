// The UVC-style stream: sub-packets of up to 16384 bytes, each opened by a 16-byte header whose frame-ID
// and end-of-frame bits delimit the frames.
#include "KxUsbCameraLib.h"
#include "enum_bits.h"

namespace {

constexpr Uint32 kSubPacket = 16384;
constexpr Uint32 kHeader = 16;
constexpr Uint8 kHeaderLead = 0x0C;
constexpr Uint8 kFrameId = 0x01;
constexpr Uint8 kEndOfFrame = 0x02;
// A JPEG frame's start marker lies within the first 256 bytes of its first payload; its end marker
// within the last 1024 positions of the frame.
constexpr Uint32 kStartWindow = 256;
constexpr Uint32 kEndWindow = 1024;

// Offset in the payload of the first FF D8 that starts within the window and lies wholly in the chunk.
bool FindJpegStart(const Uint8 *pu8Payload, Uint32 u32PayloadLen, Uint32 &u32Soi)
{
    for (Uint32 k = 0; k < kStartWindow && k + 1 < u32PayloadLen; ++k) {
        if (pu8Payload[k] == 0xFF && pu8Payload[k + 1] == 0xD8) {
            u32Soi = k;
            return true;
        }
    }
    return false;
}

// Position of the FF of the last FF D9 among the frame's last 1024 positions, searching backwards.
bool FindJpegEnd(const Uint8 *pu8Frame, Uint32 u32Len, Uint32 &u32Eoi)
{
    for (Uint32 i = u32Len - 2; i + kEndWindow + 2 > u32Len; --i) {
        if (pu8Frame[i] == 0xFF && pu8Frame[i + 1] == 0xD9) {
            u32Eoi = i;
            return true;
        }
    }
    return false;
}

} // namespace

Uint32 KxUsbCameraLib::DecodeFrameUseUVC(Uint8 *pu8Data, Int32 s32DataLen, Uint32 &u32Lenbase,
                                         Uint8 &u8FrameFinishFlag)
{
    u8FrameFinishFlag = 0;
    if (s32DataLen <= static_cast<Int32>(kHeader) || pu8Data[0] != kHeaderLead)
        return 0;
    if (WriteSlot().pu8ImageData == nullptr) {
        RestartFrame();
        return USB_CAMERA_BUFFER_ERROR;
    }

    const bool bJpeg = EnumBits(m_emImageFmtMode) == FORMAT_MODE_JPG;
    const Uint32 u32Len = static_cast<Uint32>(s32DataLen);
    Uint32 u32State = 0;
    Uint32 u32Soi = 0;
    for (Uint32 off = 0;; off += kSubPacket) {
        const Uint8 *pu8Sub = pu8Data + off;
        const Uint32 u32Chunk = u32Len - off < kSubPacket ? u32Len - off : kSubPacket;
        const Uint32 u32Payload = u32Chunk - kHeader;
        const Uint8 *pu8Payload = pu8Sub + kHeader;

        const Uint8 u8Fid = pu8Sub[1] & kFrameId;
        if (u8Fid != m_u8FramePolar) {
            m_u8FramePolar = u8Fid;
            if (m_u64FrameSeen != 0) {
                // The previous frame never saw its end-of-frame bit.
                if (m_u32ForceReadFlag) {
                    PellixCfg &stPara = WriteSlot().stImagePara;
                    stPara.u32Size = u32Lenbase;
                    FillImagePara(&stPara, nullptr);
                    ++u8FrameFinishFlag;
                    CommitFrame();
                }
                m_stStatistics.CountLengthError();
                u32State = USB_CAMERA_DATA_LEN_ERROR;
                RestartFrame();
            }
            WriteSlot().u64Time = static_cast<Uint64>(gettimestamp());
            FrameBegins();
            if (bJpeg && !FindJpegStart(pu8Payload, u32Payload, u32Soi))
                return USB_CAMERA_DATA_LACK_ERROR;
        }

        // A JPEG frame begins at its start marker.
        const Uint32 u32Skip = m_u64FrameSeen == 0 && bJpeg ? (u32Soi < u32Payload ? u32Soi : u32Payload) : 0;
        m_u64FrameSeen += u32Payload - u32Skip;
        if (static_cast<Uint64>(u32Lenbase) + u32Payload - u32Skip > m_u32BufferSize) {
            // The frame outgrows its slot: the slot keeps its first part, which force-read queues.
            m_bFrameOverflowed = true;
            u32State = USB_CAMERA_DATA_LEN_ERROR;
        }
        u32Lenbase += StoreInSlot(u32Lenbase, pu8Payload + u32Skip, u32Payload - u32Skip);

        if (pu8Sub[1] & kEndOfFrame) {
            const Uint32 L = u32Lenbase;
            const Uint32 u32Sent = static_cast<Uint32>(m_u64FrameSeen < 0xFFFFFFFF ? m_u64FrameSeen : 0xFFFFFFFF);
            PellixCfg &stPara = WriteSlot().stImagePara;
            // Noted before a length error is counted: whoever sees the count can ask for the board's size.
            m_stStatistics.NoteFrameLength(u32Sent);
            if (!m_bFrameOverflowed && IsAcceptedLength(L)) {
                if (bJpeg && L >= kEndWindow + 2) {
                    Uint32 u32Eoi = 0;
                    if (!FindJpegEnd(WriteSlot().pu8ImageData, L, u32Eoi))
                        return USB_CAMERA_DATA_LACK_ERROR;
                    u32Lenbase = u32Eoi + 2;
                }
                ++u8FrameFinishFlag;
                FillImagePara(&stPara, nullptr);
                stPara.u32Size = u32Lenbase;
                CommitFrame();
            } else {
                if (m_u32ForceReadFlag) {
                    FillImagePara(&stPara, nullptr);
                    stPara.u32Size = L;
                    ++u8FrameFinishFlag;
                    CommitFrame();
                    m_stStatistics.CountLengthError();
                } else {
                    ReportLengthError(u32Sent);
                }
                u32State = USB_CAMERA_DATA_LEN_ERROR;
            }
            RestartFrame();
        }

        const Uint32 u32Next = off + kSubPacket;
        if (u32Next >= u32Len || u32Len - u32Next <= kHeader || pu8Data[u32Next] != kHeaderLead)
            break;
    }
    return u32State != 0 ? u32State : u8FrameFinishFlag;
}
