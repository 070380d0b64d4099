// The boards the library knows, once: pellix_usb_ids (the ids a configuration without a vendor id accepts)
// and what the driver tells from a product id are both taken from this list.
#ifndef PELLIX_KX_PRODUCTS_H
#define PELLIX_KX_PRODUCTS_H

#include "common.h"

// X(vendor id, product id, device type, stream): the device type is 2 for a USB 2 board and 3 for a USB 3
// board; a USB 3 board sends the UVC-style stream unless its stream is marked marker (USB 2 boards always
// send the marker stream).
#define PELLIX_PRODUCTS(X)                                                                                      \
    X(0x3E1D, 0x3E1D, 2, kUvcOnUsb3)                                                                            \
    X(0x3E1D, 0x0C41, 2, kUvcOnUsb3)                                                                            \
    X(0x04B4, 0x0D51, 3, kUvcOnUsb3)                                                                            \
    X(0x04B4, 0x0D52, 3, kMarkerOnUsb3)

struct KxProduct {
    Uint16 u16Vendor;
    Uint16 u16Product;
    Uint8 u8DeviceType;
    bool bMarkerOnUsb3;
};

constexpr bool kUvcOnUsb3 = false;
constexpr bool kMarkerOnUsb3 = true;

#define PELLIX_PRODUCT_ENTRY(vendor, product, type, stream) {vendor, product, type, stream},
inline constexpr KxProduct kProducts[] = {PELLIX_PRODUCTS(PELLIX_PRODUCT_ENTRY)};
#undef PELLIX_PRODUCT_ENTRY

// The entry of a product id (whatever the vendor id), or null for a product the library does not know.
inline const KxProduct *ProductOf(Uint32 u32ProductId)
{
    for (const KxProduct &stProduct : kProducts) {
        if (stProduct.u16Product == u32ProductId)
            return &stProduct;
    }
    return nullptr;
}

#endif // PELLIX_KX_PRODUCTS_H
