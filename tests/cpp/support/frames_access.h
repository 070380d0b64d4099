// The decoder and FIFO tests' way into the camera object: configure it as open would, feed transfers to a
// decoder, and look at the ring and the slots.
#ifndef PELLIX_TEST_FRAMES_ACCESS_H
#define PELLIX_TEST_FRAMES_ACCESS_H

#include <cstring>
#include <vector>

#include "KxUsbCameraLib.h"

// What one decoder call returned.
struct DecodeResult {
    Uint32 result;
    Uint8 finished;
};

struct FrameConfig {
    Uint32 width;
    Uint32 height;
    Uint8 pixelBytes;
    format_mode format;
};

struct KxFramesTestAccess {
    // The configuration and packet size that open leaves behind, then the buffers.
    static Uint32 Configure(KxUsbCameraLib &cam, const FrameConfig &cfg)
    {
        cam.m_u32Width = cfg.width;
        cam.m_u32Height = cfg.height;
        cam.m_u8PixelBytes = cfg.pixelBytes;
        cam.m_emImageFmtMode = cfg.format;
        cam.m_u32MaxPacketSize = 1024;
        cam.m_u32MarkerPacketSize = 512;
        return cam.InitVideoBuff();
    }
    // A configuration taken over the way setCamCfg does it (range check, then the buffers), on an object
    // with no board: the firmware version reads as 0, so a 16/32-bit sensor is refused.
    static Uint32 Reconfigure(KxUsbCameraLib &cam, PellixCfg cfg)
    {
        cam.m_u32MaxPacketSize = 1024;
        cam.m_u32MarkerPacketSize = 512;
        const Uint32 status = cam.InitCameraPara(&cfg);
        return status == USB_CAMERA_NO_ERROR ? cam.InitVideoBuff() : status;
    }
    // A format given as a bit pattern, which may name no member of the enumeration.
    static void SetFormatBits(KxUsbCameraLib &cam, Uint32 bits)
    {
        std::memcpy(&cam.m_emImageFmtMode, &bits, sizeof(bits));
    }
    // The parts of a configuration that frames carry but the decoders do not use.
    static void SetIdentity(KxUsbCameraLib &cam, const PellixCfg &cfg)
    {
        cam.m_u32CameraType = cfg.u32CameraType;
        cam.m_u16Vid = cfg.u16Vid;
        cam.m_u8PixelBits = cfg.u8PixelBits;
        cam.m_u32SensorShipAddr = cfg.u32I2cAddr;
        cam.m_u8DevUsbType = cfg.usbType;
        cam.m_emI2cMode = cfg.emI2cMode;
        cam.m_u32TransLvl = cfg.u32TransLvl;
    }
    static DecodeResult Marker(KxUsbCameraLib &cam, Uint8 *data, size_t length)
    {
        DecodeResult r{};
        r.result = cam.DecodeFrameUseMarker(data, static_cast<Int32>(length), cam.m_u32WriteDataAcc, r.finished);
        return r;
    }
    static DecodeResult Uvc(KxUsbCameraLib &cam, Uint8 *data, size_t length)
    {
        DecodeResult r{};
        r.result = cam.DecodeFrameUseUVC(data, static_cast<Int32>(length), cam.m_u32WriteDataAcc, r.finished);
        return r;
    }
    static DecodeResult Marker(KxUsbCameraLib &cam, std::vector<Uint8> bytes)
    {
        return Marker(cam, bytes.data(), bytes.size());
    }
    static DecodeResult Uvc(KxUsbCameraLib &cam, std::vector<Uint8> bytes)
    {
        return Uvc(cam, bytes.data(), bytes.size());
    }
    static Uint32 BufferSize(const KxUsbCameraLib &cam) { return cam.m_u32BufferSize; }
    static Uint32 FrameSize(const KxUsbCameraLib &cam) { return cam.m_u32FrameSize; }
    static Uint32 InProgress(const KxUsbCameraLib &cam) { return cam.m_u32WriteDataAcc; }
    static Uint64 SlotBytesCopied(const KxUsbCameraLib &cam) { return cam.m_u64SlotBytesCopied; }
    static Uint32 ReadIndex(const KxUsbCameraLib &cam) { return cam.m_u32ReadIndex; }
    static Uint32 WriteIndex(const KxUsbCameraLib &cam) { return cam.m_u32WriteIndex; }
    static void SetIndices(KxUsbCameraLib &cam, Uint32 read, Uint32 write)
    {
        cam.m_u32ReadIndex = read;
        cam.m_u32WriteIndex = write;
    }
    static PellixOutData &Slot(KxUsbCameraLib &cam, Uint32 index) { return cam.m_pu8VideoDataFifo[index]; }
    static PellixOutData &WriteSlot(KxUsbCameraLib &cam) { return cam.WriteSlot(); }
    static void CommitFrame(KxUsbCameraLib &cam) { cam.CommitFrame(); }
    // The counter of the stream's previous image frame, which the next one is checked against.
    static Uint16 &FrameCounter(KxUsbCameraLib &cam)
    {
        cam.m_bFrameCntValid = true;
        return cam.m_u16FrameCnt;
    }
    static std::atomic<Uint32> &ShotFlag(KxUsbCameraLib &cam) { return cam.m_u32ShotFlag; }
    static Uint8 &FramePolar(KxUsbCameraLib &cam) { return cam.m_u8FramePolar; }
    static device_info_t &DeviceInfo(KxUsbCameraLib &cam) { return cam.device_info; }
    static Uint32 BufferSizeFor(KxUsbCameraLib &cam, Uint32 frameSize)
    {
        cam.m_u32MaxPacketSize = 1024;
        return cam.USB_GetBufferSize(frameSize);
    }
};

#endif // PELLIX_TEST_FRAMES_ACCESS_H
