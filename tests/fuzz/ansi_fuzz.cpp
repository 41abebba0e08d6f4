// The local ANSI interpreter: any bytes, in pieces of any size, change cells
// of the console's window only. The window stays as set, the cursor inside
// it, and every cell outside it (rows 24-25 included) stays as it was.
//
// Input: a window choice, a piece length (0: one byte per call), then the
// bytes the door writes locally.
#include "tests/fuzz/fuzz_common.h"

namespace {

struct Window {
    uint8_t left, top, right, bottom;
};

// The door window, the two halves of the split chat, a small box and one cell.
const Window windows[] = {
    {1, 1, 80, 23}, {1, 1, 80, 11}, {1, 13, 80, 23}, {10, 5, 30, 9}, {40, 12, 40, 12},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzUseMemoryScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const Window w = windows[in.Byte() % (sizeof windows / sizeof windows[0])];
    const size_t piece = in.Byte();
    const std::string bytes = in.Rest();

    BenchPowerOn(FuzzOptions());
    ConInit();
    ConUseAttribute(&DoorState.textAttr);
    // A screen of distinct cells, so that any cell written shows.
    std::string pattern(4000, '\0');
    for (size_t i = 0; i < 4000; i += 2) {
        pattern[i] = char('A' + (i / 2) % 26);
        pattern[i + 1] = char(0x10 + (i / 2) % 0x60);
    }
    CopyToMemory(ConVideoSegment(), 0, pattern.data(), 4000);
    DoorState.textAttr = 0x07;
    ConWindow(w.left, w.top, w.right, w.bottom);
    ConClrScr();
    const std::string start = ScreenBytes();

    auto outside = [&](const std::string& screen) {
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column) {
                if (row >= w.top && row <= w.bottom && column >= w.left && column <= w.right) continue;
                size_t at = size_t(row - 1) * 160 + size_t(column - 1) * 2;
                FUZZ_CHECK(screen[at] == start[at] && screen[at + 1] == start[at + 1],
                           "cell %d,%d outside the window changed", column, row);
            }
    };

    const int code = BenchRun([&] {
        size_t at = 0;
        while (at < bytes.size()) {
            size_t n = piece == 0 ? 1 : piece;
            if (n > bytes.size() - at) n = bytes.size() - at;
            LocalWrite(FuzzText(bytes.substr(at, n)));
            at += n;
            CheckWindow(w.left, w.top, w.right, w.bottom);
        }
    });
    FUZZ_CHECK(code == -1, "local output ended the program (%d)", code);
    outside(ScreenBytes());
    return 0;
}
