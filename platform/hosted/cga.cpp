// The display adapter's ports: the CRT controller's index and data registers
// (3D4h/3D5h, mono 3B4h/3B5h), the mode-control register (3D8h, mono 3B8h),
// the colour-select register (3D9h) and the status register (3DAh, mono
// 3BAh). Only the adapter of the video mode in use answers; the other's
// ports read FFh. The status register's retrace bits run off its own reads:
// bit 0 (display inactive) changes on every read and bit 3 (vertical
// retrace) is set for two reads in sixteen, so a program waiting for either
// edge sees it within a few reads, on the bench as in a real run.
#include "platform/hosted/hosted.h"

namespace {

enum : uint16_t {
    crtcIndex = 0x4,
    crtcData = 0x5,
    modeControl = 0x8,
    colourSelect = 0x9,
    status = 0xA,
};

enum : uint8_t {
    statusDisplayInactive = 0x01,
    statusVerticalRetrace = 0x08,
    modeVideoEnable = 0x08,
    statusReadsPerFrame = 16,
    statusRetraceReads = 2,
};

struct Adapter {
    bool mono;
    uint8_t crtcSelected;
    uint8_t crtc[32];
    uint8_t modeControl;
    uint8_t colourSelect;
    uint32_t statusReads;
};

Adapter cga;

// The register offset for a port of the adapter in use, or -1.
int Offset(uint16_t port) {
    uint16_t base = cga.mono ? 0x3B0 : 0x3D0;
    if (port < base + crtcIndex || port > base + status) return -1;
    int offset = port - base;
    if (cga.mono && offset == colourSelect) return -1;
    return offset;
}

}  // namespace

void CgaReset(uint8_t videoMode) {
    cga = Adapter{};
    cga.mono = videoMode == 7;
    cga.modeControl = 0x29;     // what the BIOS keeps at 0040:0065
    cga.colourSelect = 0x30;
}

uint8_t CgaPortRead(uint16_t port) {
    switch (Offset(port)) {
    case crtcIndex:
        return cga.crtcSelected;
    case crtcData:
        return cga.crtcSelected < sizeof cga.crtc ? cga.crtc[cga.crtcSelected] : 0xFF;
    case status: {
        uint32_t n = cga.statusReads++;
        uint8_t value = 0xF0;
        if (n & 1) value |= statusDisplayInactive;
        if (n % statusReadsPerFrame >= statusReadsPerFrame - statusRetraceReads)
            value |= statusVerticalRetrace | statusDisplayInactive;
        return value;
    }
    default:
        return 0xFF;   // mode control and colour select are write-only
    }
}

void CgaPortWrite(uint16_t port, uint8_t value) {
    switch (Offset(port)) {
    case crtcIndex:
        cga.crtcSelected = value & 0x1F;
        break;
    case crtcData:
        cga.crtc[cga.crtcSelected & 0x1F] = value;
        break;
    case modeControl:
        cga.modeControl = value;
        break;
    case colourSelect:
        cga.colourSelect = value;
        break;
    default:
        break;
    }
}

bool DisplayEnabled() { return cga.modeControl & modeVideoEnable; }
