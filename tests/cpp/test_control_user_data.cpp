// The user-data area and the raw board-configuration requests on the wire: the bounds (the address test
// first, a sum that cannot wrap), the setup packets, and the two directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_board.h"
#include "virtual_board.h"

namespace {

using control::Camera;
using control::Request;
using control::Requests;

class UserDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.valid()) << "run under umockdev-wrapper";
        // The board has to be on the bus before Camera::Auto looks for one, and the log is cleared
        // afterwards so that tests see their own requests alone.
        board = &bus.attach(vboard::BoardConfig::usb2());
        cam = std::make_unique<Camera>(Camera::Auto());
        ASSERT_EQ(cam->status(), USB_CAMERA_NO_ERROR);
        board->clearLog();
    }
    // Drops the camera while the bus and its board still exist.
    void TearDown() override { cam.reset(); }

    PellixHandle h() const { return cam->handle(); }

    vboard::Bus bus;
    vboard::Board *board = nullptr;
    std::unique_ptr<Camera> cam;
};

struct BoundsCase {
    Uint16 addr;
    Uint8 len;
    Uint32 status;
};

TEST_F(UserDataTest, BoundsAreCheckedAddressFirstWithoutWrapping)
{
    // The limits are 1024 for address plus length and 32 for the length. 1008 + 16 is exactly 1024
    // and passes, 1009 + 16 does not. At 1000 with length 33 both tests fail, and the address
    // error wins. 65535 + 1 would be 0 in 16 bits and slip through, so the sum has to be wider.
    // Length 0 is accepted up to address 1024 itself.
    const std::vector<BoundsCase> cases = {
        {1008, 16, USB_CAMERA_NO_ERROR},      {1009, 16, USB_USERDATA_ADDR_ERROR},
        {0, 32, USB_CAMERA_NO_ERROR},         {0, 33, USB_USERDATA_LEN_ERROR},
        {1000, 33, USB_USERDATA_ADDR_ERROR},  {65535, 1, USB_USERDATA_ADDR_ERROR},
        {65535, 255, USB_USERDATA_ADDR_ERROR}, {1024, 0, USB_CAMERA_NO_ERROR},
        {1025, 0, USB_USERDATA_ADDR_ERROR},   {992, 32, USB_CAMERA_NO_ERROR},
    };
    for (const BoundsCase &c : cases) {
        const std::string at = std::to_string(c.addr) + "+" + std::to_string(c.len);
        // Holds 256 bytes, more than the largest length passed, 255, so a case that was wrongly
        // let through could not run past the buffer.
        std::vector<Uint8> buf(256, 0x77);
        const std::vector<Uint8> before = buf;
        board->clearLog();
        EXPECT_EQ(Pellix_readUserData(h(), c.addr, c.len, buf.data()), c.status) << "read " << at;
        EXPECT_EQ(Pellix_writeUserData(h(), c.addr, c.len, buf.data()), c.status) << "write " << at;
        // An accepted case sends one request for the read and one for the write; a refused one
        // sends none.
        EXPECT_EQ(board->requestLog().size(), c.status == USB_CAMERA_NO_ERROR ? 2u : 0u) << at;
        if (c.status != USB_CAMERA_NO_ERROR) {
            EXPECT_EQ(buf, before) << at;
        }
    }
}

TEST_F(UserDataTest, ReadsAndWritesCarryAddressAndLengthInTheSetupPacket)
{
    std::vector<Uint8> data(16);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<Uint8>(0xA0 + i);
    // The serial's range is ordinary user data to these operations.
    ASSERT_EQ(Pellix_writeUserData(h(), 1008, 16, data.data()), USB_CAMERA_NO_ERROR);
    std::vector<Uint8> back(16, 0);
    ASSERT_EQ(Pellix_readUserData(h(), 1008, 16, back.data()), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(back, data);
    const std::vector<Uint8> area = board->userArea();
    EXPECT_EQ(std::vector<Uint8>(area.begin() + 1008, area.end()), data);

    Uint8 none = 0;
    ASSERT_EQ(Pellix_readUserData(h(), 5, 0, &none), USB_CAMERA_NO_ERROR);
    // wValue is 0x1C00 plus the address: 1008 is 0x3F0, giving 0x1FF0, and 5 gives 0x1C05. The
    // length goes in the high byte of wIndex, so 16 is 0x1000, and again in wLength. A zero-length
    // read still sends its packet.
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{0x40, 0xF8, 0x1FF0, 0x1000, 16, data},
                                                     {0xC0, 0xF7, 0x1FF0, 0x1000, 16, data},
                                                     {0xC0, 0xF7, 0x1C05, 0x0000, 0, {}}}));
}

TEST_F(UserDataTest, AFailedTransferIsReportedAndAShortReplyKeepsTheRest)
{
    // The nines mark the bytes that the two-byte reply does not reach; the short read still counts
    // as success.
    Uint8 buf[4] = {9, 9, 9, 9};
    board->setRequestFault(0xF8, vboard::Fault::Stall, 1);
    EXPECT_EQ(Pellix_writeUserData(h(), 0, 4, buf), USB_CAMERA_VR_COMMAND_ERROR);
    board->setUserArea(0, {1, 2, 3, 4});
    board->setRequestFault(0xF7, vboard::Fault::Short, 1, 2);
    EXPECT_EQ(Pellix_readUserData(h(), 0, 4, buf), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(std::vector<Uint8>(buf, buf + 4), (std::vector<Uint8>{1, 2, 9, 9}));
}

TEST_F(UserDataTest, BoardConfigurationSetsAndGetsInTheirDirections)
{
    board->setUserArea(0x20, {0x11, 0x22, 0x33});
    Uint8 out[3] = {0xAA, 0xBB, 0xCC};
    // These calls take wValue and wIndex ready-made, unlike the user-data calls. 0x1C40 is
    // therefore offset 0x40 in the user area, and 0x0300 a length of 3.
    EXPECT_EQ(Pellix_setboardConfig(h(), 0xF8, 0x1C40, 0x0300, 3, out), USB_CAMERA_NO_ERROR);
    Uint8 in[3] = {};
    EXPECT_EQ(Pellix_getboardConfig(h(), 0xF7, 0x1C20, 0x0300, 3, in), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(std::vector<Uint8>(in, in + 3), (std::vector<Uint8>{0x11, 0x22, 0x33}));
    // Without data stage the buffer may be absent.
    Pellix_setboardConfig(h(), 0x99, 0x0102, 0x0304, 0, nullptr);
    EXPECT_EQ(Requests(*board), (std::vector<Request>{{0x40, 0xF8, 0x1C40, 0x0300, 3, {0xAA, 0xBB, 0xCC}},
                                                     {0xC0, 0xF7, 0x1C20, 0x0300, 3, {0x11, 0x22, 0x33}},
                                                     {0x40, 0x99, 0x0102, 0x0304, 0, {}}}));
    const std::vector<Uint8> area = board->userArea();
    EXPECT_EQ(std::vector<Uint8>(area.begin() + 0x40, area.begin() + 0x43), (std::vector<Uint8>{0xAA, 0xBB, 0xCC}));
}

} // namespace
