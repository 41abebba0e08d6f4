// Chat with a caller who types any bytes, the sysop typing too: the split
// screen (or, for a caller whose terminal says no ANSI, the line chat) runs
// until the sysop's Esc, with the window and the cursor in bounds and rows
// 24-25 showing the status line at every step; then the screen is put back.
// A caller who sends XOFF holds the door until the line drops (here after an
// hour), which ends the line chat and the door in order.
//
// Input: one byte of call options (bit 0: the drop file says no ANSI), then
// events 10 ms apart: [kind byte][length byte][bytes]; an even kind is the
// caller's bytes, an odd kind the sysop's keys (printable ASCII and Enter,
// Backspace; an Esc among them stands for a blank).
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzUseMemoryScratch();
    return 0;
}

namespace {

uint16_t SysopKeyCode(uint8_t ch) {
    if (ch == 13) return 0x1C0D;
    if (ch == 8) return 0x0E08;
    if (ch < ' ' || ch > '~') return 0x3920;     // the space bar
    return uint16_t(0x1E00 | ch);                // the scan code does not matter to chat
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t options = in.Byte();
    FuzzStartDoor(38400, !(options & 1));
    const std::string before = ScreenBytes();

    uint64_t at = BenchNowMs() + 10;
    while (in.Left() > 0) {
        const uint8_t kind = in.Byte();
        const std::string bytes = in.Bytes(in.Byte());
        if (kind % 2 == 0) {
            BenchAt(at, [bytes] { BenchComFeed(1, bytes); });
        } else {
            BenchAt(at, [bytes] {
                for (uint8_t ch : bytes) BenchKey(SysopKeyCode(ch));
            });
        }
        BenchAt(at + 5, [] {
            CheckWindow(1, 1, 80, 23);
            CheckStatusRows();
        });
        at += 10;
    }
    // The sysop's Esc once the caller's bytes are all read, again every half
    // second (a key typed into a full key buffer is lost, as on the PC).
    for (uint64_t esc = at + 1000; esc < at + 120000; esc += 500) BenchAt(esc, [] { BenchKey(0x011B); });
    // A caller who holds the output with XOFF is waited for without a limit,
    // until the line drops: here after an hour.
    static bool hungUp;
    hungUp = false;
    BenchAt(at + 3600u * 1000u, [] {
        hungUp = true;
        BenchComCarrier(1, false);
    });

    const int code = BenchRun([] { ChatMode(); });
    if (code == 0 && hungUp) {
        // The line chat ends the door on the lost carrier.
        CheckEndedInOrder();
        return 0;
    }
    FUZZ_CHECK(code == -1, "chat ended the program with %d", code);
    FUZZ_CHECK(!DoorState.inChat, "still in chat after it ended");
    CheckWindow(1, 1, 80, 23);
    CheckStatusRows();
    // Rows 1-23 as before the chat (the repaint); rows 24-25 are the status.
    const std::string after = ScreenBytes();
    for (int row = 1; row <= 23; ++row)
        for (int column = 1; column <= (row == 23 ? 78 : 80); ++column) {
            size_t cell = size_t(row - 1) * 160 + size_t(column - 1) * 2;
            FUZZ_CHECK(after[cell] == before[cell], "cell %d,%d not repainted", column, row);
        }
    return 0;
}
