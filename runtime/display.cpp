// Text file display: a file shown line by line to both ends through the door's
// output, so that ANSI sequences in it act on the local screen and reach the
// caller unchanged; paged, it stops after every 24 lines and asks.
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

const uint16_t linesPerPage = 24;
const char pagePrompt[] = "<S>top, <N>onstop, <ENTER> to continue";
const uint8_t pagePromptLength = sizeof(pagePrompt) - 1;
static_assert(sizeof(pagePrompt) - 1 == 38, "prompt width");

PROGRAM_DATA TextFile displayFile;

void FailIfRead(const Text& name) {
    if (displayFile.failure != 0) {
        uint16_t error = displayFile.failure;
        TextFileClose(displayFile);
        InputOutputError(error, name);
    }
}

// The page prompt: true when the caller asked to stop.
bool PagePrompt(bool& nonStop) {
    int16_t foreground = CurrentForeground();
    int16_t background = CurrentBackground();
    DoorSetColor(15, 0);
    DoorWrite(pagePrompt);
    DoorSetColor(foreground, background);
    for (;;) {
        uint8_t key = DoorReadKey();
        if (key == 's' || key == 'S') return true;
        if (key == 'n' || key == 'N') {
            nonStop = true;
            break;
        }
        if (key == 13) break;
    }
    for (uint8_t i = 0; i < pagePromptLength; ++i) DoorWrite("\b \b");
    return false;
}

}  // namespace

void DisplayTextFile(const Text& name, bool paged) {
    if (name.Empty()) return;
    if (TextFileOpen(displayFile, name) != dosOk) return;
    uint16_t lineCount = 0;
    bool nonStop = false;
    do {
        Text line = ReadTextLine(displayFile);
        FailIfRead(name);
        DoorWriteLn(line);
        ++lineCount;
        if (paged && lineCount >= linesPerPage && !nonStop) {
            lineCount = 0;
            if (PagePrompt(nonStop)) {
                TextFileClose(displayFile);
                return;
            }
        }
    } while (!TextFileEof(displayFile));
    FailIfRead(name);
    uint16_t error = TextFileClose(displayFile);
    if (error != dosOk) InputOutputError(error, name);
}
