// The boards' text drop files, read line by line into the call's record:
// DOOR.SYS (GAP), DORINFO1.DEF (RBBS), CHAIN.TXT (WWIV), TRIBBS.SYS (TriBBS),
// CALLINFO.BBS (WildCat) and SFDOORS.DAT (SpitFire). Each reader touches only
// the lines the door needs, stores each value straight after its line, and
// learns at the close whether every read went well.
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

PROGRAM_DATA TextFile dropFile;

// A 16-bit field keeps the low 16 bits of a number.
int16_t Low16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// Minutes beyond what 16 signed bits hold are as good as unlimited for a
// door: they are kept at the largest count, never wrapped into a negative
// count that would end the call at once.
int16_t MinutesField(int32_t minutes) {
    if (minutes > 32767) return 32767;
    if (minutes < -32768) return -32768;
    return static_cast<int16_t>(minutes);
}

Text FileInDataPath(const char* name) { return DoorState.dataPath + name; }

// Steps 1 and 2 of every text reader: the file must exist with read and write
// access, then it is opened for reading.
void OpenDropFile(const char* testedName, const char* openedName, const char* shownName) {
    if (!FileExists(FileInDataPath(testedName))) DropFileMissing(shownName);
    if (TextFileOpen(dropFile, FileInDataPath(openedName)) != dosOk) DropFileUnopened(shownName);
}

// True when every read of the file went well.
bool CloseDropFile() { return TextFileClose(dropFile) == dosOk; }

Text ShownPath(const char* shownName) { return UpperText(DoorState.dataPath) + shownName; }

}  // namespace

NORETURN void DropFileMissing(const char* shownName) {
    StartupError(TextFrom("\xFE ERROR: ") + ShownPath(shownName) + " not found!");
}

NORETURN void DropFileUnopened(const char* shownName) {
    StartupError(TextFrom("\xFE ERROR opening file:  ") + ShownPath(shownName) + "!");
}

NORETURN void DropFileUnread(const char* shownName) {
    StartupError(TextFrom("\xFE ERROR reading from file: ") + ShownPath(shownName) + "!");
}

Text TrimBlanks(const Text& text) {
    uint8_t first = 0;
    uint8_t end = text.length;
    while (first < end && text.chars[first] == ' ') ++first;
    while (end > first && text.chars[end - 1] == ' ') --end;
    Text trimmed{};
    trimmed.Assign(text.chars + first, static_cast<uint16_t>(end - first));
    return trimmed;
}

void ReadDoorSys() {
    OpenDropFile("door.sys", "door.sys", "DOOR.SYS");
    DoorState.comPort = PortDigit(ReadTextLine(dropFile));                  // 1
    if (DoorState.comPort != 0) {
        DoorState.baudRate = ReadNumberLine(dropFile);                      // 2
    } else {
        SkipLines(dropFile, 1);          // a local call, whatever the speed line says
        DoorState.baudRate = 0;
    }
    SkipLines(dropFile, 1);                                                 // 3
    DoorState.nodeNumber = Low16(ReadNumberLine(dropFile));                 // 4
    SkipLines(dropFile, 5);                                                 // 5-9
    DoorState.userName = ReadTextLine(dropFile);                            // 10
    DoorState.location = ReadTextLine(dropFile);                            // 11
    DoorState.phone = ReadTextLine(dropFile);                               // 12
    SkipLines(dropFile, 2);                                                 // 13-14
    DoorState.securityLevel = Low16(ReadNumberLine(dropFile));              // 15
    SkipLines(dropFile, 3);                                                 // 16-18
    DoorState.minutesAllowed = MinutesField(ReadNumberLine(dropFile));      // 19
    DoorState.ansiEnabled = ReadTextLine(dropFile).Is("GR");                // 20
    SkipLines(dropFile, 15);                                                // 21-35
    DoorState.alias = ReadTextLine(dropFile);                               // 36
    SkipLines(dropFile, 1);                                                 // 37
    if (ReadTextLine(dropFile).Is("Y")) DoorState.errorCorrecting = true;   // 38
    if (!CloseDropFile())
        StartupError(TextFrom("\xFE ERROR: Could not read from file: ") + ShownPath("DOOR.SYS"));
}

void ReadDorinfoDef() {
    OpenDropFile("dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF");
    SkipLines(dropFile, 3);                                                 // 1-3
    DoorState.comPort = PortDigit(ReadTextLine(dropFile));                  // 4
    DoorState.baudRate = ReadNumberLine(dropFile);                          // 5: "2400 BAUD,N,8,1"
    SkipLines(dropFile, 1);                                                 // 6
    const Text firstName = ReadTextLine(dropFile);                          // 7
    const Text lastName = ReadTextLine(dropFile);                           // 8
    DoorState.userName = firstName + " " + lastName;
    DoorState.alias = DoorState.userName;
    DoorState.location = ReadTextLine(dropFile);                            // 9
    DoorState.ansiEnabled = ReadTextLine(dropFile).Is("1");                 // 10
    DoorState.securityLevel = Low16(ReadNumberLine(dropFile));              // 11
    DoorState.minutesAllowed = MinutesField(ReadNumberLine(dropFile));      // 12
    if (!CloseDropFile())
        StartupError(TextFrom("\xFE ERROR reading from file: ") + ShownPath("DORINFO1.DEF"));
}

void ReadChainTxt() {
    OpenDropFile("CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT");
    SkipLines(dropFile, 1);                                                 // 1
    DoorState.alias = ReadTextLine(dropFile);                               // 2
    DoorState.userName = ReadTextLine(dropFile);                            // 3
    SkipLines(dropFile, 7);                                                 // 4-10
    DoorState.securityLevel = Low16(ReadNumberLine(dropFile));              // 11
    SkipLines(dropFile, 2);                                                 // 12-13
    DoorState.ansiEnabled = ReadTextLine(dropFile).Is("1");                 // 14
    SkipLines(dropFile, 1);                                                 // 15
    // Seconds left: nine hours are already more than 16 signed bits hold, so
    // the minutes come from the whole number (the division drops the rest).
    DoorState.minutesAllowed = MinutesField(ReadNumberLine(dropFile) / 60); // 16
    SkipLines(dropFile, 3);                                                 // 17-19
    DoorState.baudRate = ReadNumberLine(dropFile);                          // 20
    DoorState.comPort = Low16(ReadNumberLine(dropFile));                    // 21
    if (!CloseDropFile()) DropFileUnread("CHAIN.TXT");
}

void ReadTribbsSys() {
    OpenDropFile("tribbs.sys", "TRIBBS.SYS", "TRIBBS.SYS");
    SkipLines(dropFile, 1);                                                 // 1
    DoorState.userName = ReadTextLine(dropFile);                            // 2
    SkipLines(dropFile, 1);                                                 // 3
    DoorState.securityLevel = Low16(ReadNumberLine(dropFile));              // 4
    SkipLines(dropFile, 1);                                                 // 5
    DoorState.ansiEnabled = ReadTextLine(dropFile).Is("Y");                 // 6
    DoorState.minutesAllowed = MinutesField(ReadNumberLine(dropFile));      // 7
    SkipLines(dropFile, 3);                                                 // 8-10
    DoorState.nodeNumber = Low16(ReadNumberLine(dropFile));                 // 11
    DoorState.comPort = Low16(ReadNumberLine(dropFile));                    // 12
    DoorState.baudRate = ReadNumberLine(dropFile);                          // 13
    SkipLines(dropFile, 2);                                                 // 14-15
    if (ReadTextLine(dropFile).Is("Y")) DoorState.errorCorrecting = true;   // 16
    SkipLines(dropFile, 2);                                                 // 17-18
    DoorState.alias = ReadTextLine(dropFile);                               // 19
    if (!CloseDropFile()) DropFileUnread("TRIBBS.SYS");
}

void ReadCallinfoBbs() {
    OpenDropFile("callinfo.bbs", "callinfo.bbs", "CALLINFO.BBS");
    DoorState.userName = ReadTextLine(dropFile);                            // 1
    DoorState.alias = DoorState.userName;
    int32_t speedCode = 0;
    TextToNumber(ReadTextLine(dropFile), speedCode);                        // 2: not a number is code 0
    switch (speedCode) {
    case 0: DoorState.baudRate = 2400; break;
    case 1: DoorState.baudRate = 300; break;
    case 2: DoorState.baudRate = 1200; break;
    case 3: DoorState.baudRate = 9600; break;
    case 4: DoorState.baudRate = 19200; break;
    case 5: DoorState.baudRate = 0; break;                                  // a local call
    default: break;
    }
    DoorState.location = ReadTextLine(dropFile);                            // 3
    DoorState.securityLevel = Low16(ReadNumberLine(dropFile));              // 4
    DoorState.minutesAllowed = MinutesField(ReadNumberLine(dropFile));      // 5
    DoorState.ansiEnabled = ReadTextLine(dropFile).Is("COLOR");             // 6
    SkipLines(dropFile, 10);                                                // 7-16
    DoorState.phone = ReadTextLine(dropFile);                               // 17
    SkipLines(dropFile, 11);                                                // 18-28
    DoorState.comPort = PortDigit(ReadTextLine(dropFile));                  // 29
    SkipLines(dropFile, 3);                                                 // 30-32
    if (!ReadTextLine(dropFile).Is("Normal Connection"))                    // 33
        DoorState.errorCorrecting = true;
    SkipLines(dropFile, 1);                                                 // 34
    DoorState.nodeNumber = Low16(ReadNumberLine(dropFile));                 // 35
    if (!CloseDropFile()) DropFileUnread("CALLINFO.BBS");
}

void ReadSfdoorsDat() {
    OpenDropFile("sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT");
    SkipLines(dropFile, 1);                                                 // 1
    DoorState.userName = ReadTextLine(dropFile);                            // 2
    DoorState.alias = DoorState.userName;
    SkipLines(dropFile, 2);                                                 // 3-4
    DoorState.baudRate = ReadNumberLine(dropFile);                          // 5
    DoorState.comPort = Low16(ReadNumberLine(dropFile));                    // 6
    DoorState.minutesAllowed = MinutesField(ReadNumberLine(dropFile));      // 7
    SkipLines(dropFile, 2);                                                 // 8-9
    DoorState.ansiEnabled = ReadTextLine(dropFile).Is("TRUE");              // 10
    DoorState.securityLevel = Low16(ReadNumberLine(dropFile));              // 11
    SkipLines(dropFile, 9);                                                 // 12-20
    if (ReadTextLine(dropFile).Is("TRUE")) DoorState.errorCorrecting = true; // 21
    SkipLines(dropFile, 2);                                                 // 22-23
    DoorState.nodeNumber = Low16(ReadNumberLine(dropFile));                 // 24
    if (!CloseDropFile()) DropFileUnread("SFDOORS.DAT");
}
