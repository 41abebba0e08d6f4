// The colour-code writer on texts from outside (a board's name, a sponsor's
// name carry codes too): any text writes to both ends of a started call with
// the window and the cursor in bounds, and rows 24-25 keep the status line.
//
// Input: one byte of call options (bit 0: no colour, bit 1: a local call),
// then texts separated by line feeds, each cut at 255 characters.
#include "door/door.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzUseMemoryScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t options = in.Byte();
    std::vector<std::string> texts;
    while (in.Left() > 0) texts.push_back(in.Until("\n"));

    FuzzStartDoor((options & 2) ? 0 : 38400, !(options & 1));
    const int code = BenchRun([&] {
        for (const std::string& text : texts) {
            WriteCoded(FuzzText(text));
            CheckWindow(1, 1, 80, 23);
            BenchComTake(1);
        }
    });
    FUZZ_CHECK(code == -1, "writing ended the program (%d)", code);
    CheckStatusRows();
    return 0;
}
