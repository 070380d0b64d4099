// The camera side of the scripted controls: the object's controller, the hooks through which control
// scripts reach the object's register and vendor-request operations, the log callback that prints the
// runner's messages, and the two control operations of the interface.
#include "KxUsbCameraLib.h"
#include "PellixLib.h"
#include "driver_log.h"
#include "pellix_controller.h"

static_assert(PELLIX_CTRL_DONE == CTRL_DONE && PELLIX_CTRL_SCRIPT_ERROR == CTRL_SCRIPT_ERROR &&
                  PELLIX_CTRL_OVER_BUDGET == CTRL_OVER_BUDGET && PELLIX_CTRL_INTERRUPTED == CTRL_INTERRUPTED &&
                  PELLIX_CTRL_NO_FUNCTION == CTRL_NO_FUNCTION && PELLIX_CTRL_DEFAULT_BUDGET_MS == CTRL_DEFAULT_BUDGET_MS,
              "the handle API's control outcomes are the runner's");

namespace {

constexpr Uint8 VR_HOST_TO_DEVICE = 0x00;
constexpr Uint8 VR_DEVICE_TO_HOST = 0x80;

// The hooks receive the handle that Pellix_setCtrl passed along, which is the camera seen through its
// interface. set_ctrl callers that pass no user data reach no device.
UsbCameraLib *Camera(void *userdata)
{
    return static_cast<UsbCameraLib *>(userdata);
}

int SendScriptRequest(void *userdata, Uint8 u8Direction, Uint8 u8Command, Uint16 u16Value, Uint16 u16Index,
                      Uint32 u32BufSize, Uint8 *pu8Buf)
{
    if (userdata == nullptr)
        return USB_CAMERA_USB_CREATE_ERROR;
    Uint32 u32DataNum = 0;  // scripts learn only the status, never a byte count
    return static_cast<int>(
        Camera(userdata)->SendVRCommand(u8Command, u8Direction, u16Value, u16Index, u32BufSize, pu8Buf, &u32DataNum));
}

} // namespace

Uint32 KxUsbCameraLib::InitController()
{
    // Without memory for it the object has no controller, and both control operations return -1.
    init_controller(&m_controllerHandle, readRegStub, writeRegStub, getVRStub, sendVRStub, printError);
    return USB_CAMERA_NO_ERROR;
}

int KxUsbCameraLib::readRegStub(Uint32 reg, Uint32 *val, void *userdata)
{
    if (userdata == nullptr)
        return USB_CAMERA_USB_CREATE_ERROR;
    return static_cast<int>(Camera(userdata)->readSensorReg(reg, val));
}

int KxUsbCameraLib::writeRegStub(Uint32 reg, Uint32 val, void *userdata)
{
    if (userdata == nullptr)
        return USB_CAMERA_USB_CREATE_ERROR;
    return static_cast<int>(Camera(userdata)->writeSensorReg(reg, val));
}

int KxUsbCameraLib::getVRStub(Uint8 u8Command, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf,
                              void *userdata)
{
    return SendScriptRequest(userdata, VR_DEVICE_TO_HOST, u8Command, u16Value, u16Index, u32BufSize, pu8Buf);
}

int KxUsbCameraLib::sendVRStub(Uint8 u8Command, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize, Uint8 *pu8Buf,
                               void *userdata)
{
    return SendScriptRequest(userdata, VR_HOST_TO_DEVICE, u8Command, u16Value, u16Index, u32BufSize, pu8Buf);
}

void KxUsbCameraLib::printError(const char *msg)
{
    PellixLog(PELLIX_LOG_CONTROL_SCRIPT, msg, "");
}

Int32 KxUsbCameraLib::registerCtrls(Control *controls, Uint32 controls_length)
{
    return register_ctrls(m_controllerHandle, controls, controls_length);
}

Int32 KxUsbCameraLib::setCtrl(const char *func_name, Int64 val, void *userdata)
{
    const Int32 s32Result = set_ctrl(m_controllerHandle, func_name, val, userdata);
    // Only a write whose script finished is known to be in effect from now on.
    if (s32Result == 0)
        m_stSettings.WriteCompleted(func_name, ctrl_clamped(m_controllerHandle, func_name, val));
    return s32Result;
}

void KxUsbCameraLib::FrameBegins()
{
    m_au64FrameBegin[m_u32WriteIndex.load(std::memory_order_relaxed)] = m_stSettings.FrameBegins();
}

Uint32 KxUsbCameraLib::FrameSettings(const Uint8 *pu8Data, PellixSetting *pstSettings, Uint32 u32Capacity,
                                     Uint32 *pu32Count) const
{
    Uint64 u64Begin = 0;
    {
        KxLock lock(m_fifoLock);
        const Uint32 u32Write = m_u32WriteIndex.load(std::memory_order_acquire);
        Uint32 i = m_u32ReadIndex.load(std::memory_order_relaxed);
        while (i != u32Write && (pu8Data == nullptr || m_pu8VideoDataFifo[i].pu8ImageData != pu8Data))
            i = (i + 1) % PELLIX_FIFO_SLOTS;
        if (i == u32Write)
            return USB_CAMERA_READ_EMPTY_ERROR;
        u64Begin = m_au64FrameBegin[i];
    }
    return m_stSettings.SettingsOf(u64Begin, pstSettings, u32Capacity, pu32Count);
}

void KxUsbCameraLib::SetCtrlInterrupt(int (*check)(void *context), void *context)
{
    set_ctrl_interrupt(m_controllerHandle, check, context);
}

Int32 KxUsbCameraLib::SetCtrlScriptsTrusted(int trusted)
{
    return set_ctrl_trusted(m_controllerHandle, trusted);
}

void KxUsbCameraLib::SetCtrlBudget(Uint32 u32Milliseconds)
{
    set_ctrl_budget(m_controllerHandle, u32Milliseconds);
}

Int32 KxUsbCameraLib::CtrlOutcome(Int32 *ps32Record) const
{
    return ctrl_outcome(m_controllerHandle, ps32Record);
}
