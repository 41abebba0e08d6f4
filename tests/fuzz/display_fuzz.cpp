// The text-file display on a screen file from outside, shown to a started
// call, unpaged or paged with the caller answering the page prompt. It
// returns, or the key wait ends the call (exit code 0, shutdown once); the
// window and the cursor stay in bounds, rows 24-25 keep the status line, the
// file is not changed.
//
// Input: the file. Its length picks the way: unpaged; paged with the caller
// pressing Enter, N or S at each prompt; paged with a caller who never answers.
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzUseMemoryScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    static const char* const answers[] = {nullptr, "\r", "n", "xS", ""};
    const char* answer = answers[size % (sizeof answers / sizeof answers[0])];
    const bool paged = answer != nullptr;

    FuzzStartDoor(38400, true);
    BenchWriteFile("SCREEN.ANS", file);
    if (answer && *answer) {
        std::string keys;
        while (keys.size() < 900) keys += answer;
        BenchComFeed(1, keys);
    }
    const int code = BenchRun([&] { DisplayTextFile(TextFrom("SCREEN.ANS"), paged); });
    if (code == -1) {
        CheckWindow(1, 1, 80, 23);
        CheckStatusRows();
    } else {
        FUZZ_CHECK(code == 0 && paged, "the display ended the program with %d%s", code, paged ? "" : " unpaged");
        CheckEndedInOrder();
    }
    FUZZ_CHECK(BenchReadFile("SCREEN.ANS") == file, "the screen file changed");
    return 0;
}
