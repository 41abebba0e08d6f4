// The boards' drop-file formats, one row each, and their text files read line
// by line into the call's record: DOOR.SYS (GAP), DORINFO1.DEF (RBBS),
// CHAIN.TXT (WWIV), TRIBBS.SYS (TriBBS), CALLINFO.BBS (WildCat), SFDOORS.DAT
// (SpitFire) and DOOR32.SYS (today's boards); BBSDEV.DRP has a file of its
// own (runtime/bbsdev.cpp). Each reader touches only
// the lines the door needs, stores each value straight after its line, and
// learns at the close whether every read went well.
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

PROGRAM_DATA TextFile dropFile;
PROGRAM_DATA const DropFormat* currentFormat;
// The file that stands for the format's own name: the /D: file, or the node's
// own DORINFOn.DEF; empty: dataPath + the format's name.
PROGRAM_DATA Text ownFile;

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

// Steps 1 and 2 of every text reader: the file must exist with read and write
// access, then it is opened for reading, bounded as a board's file.
void OpenDropFile() {
    if (!FileExists(DropFilePath(currentFormat->testedName))) DropFileMissing();
    if (TextFileOpenBounded(dropFile, DropFilePath(currentFormat->openedName)) != dosOk) DropFileUnopened();
}

NORETURN void DropFileError(const char* before, const char* otherFile, const char* after) {
    const Text dataPath = DoorState.dataPath;
    if (otherFile) StartupErrorAbout(TextFrom(before), UpperText(dataPath) + otherFile, dataPath + otherFile, after);
    const Text shown = doorArguments.dropFile.Empty() ? UpperText(dataPath) + currentFormat->shownName
                                                      : UpperText(doorArguments.dropFile);
    StartupErrorAbout(TextFrom(before), shown, DropFilePath(currentFormat->openedName), after);
}

// The close's result; a file beyond a board's file's bounds is named as such.
uint16_t CloseBoundedDropFile() {
    const uint16_t result = TextFileClose(dropFile);
    if (result == errorLineTooLong)
        DropFileError("\xFE ERROR: ", nullptr, " has a line longer than 4096 characters: not a drop file!");
    if (result == errorFileTooLarge) DropFileError("\xFE ERROR: ", nullptr, " is larger than 64 KB: not a drop file!");
    return result;
}

// Step 4: the close tells whether every read went well.
void CloseDropFile() {
    if (CloseBoundedDropFile() != dosOk) DropFileUnread();
}

}  // namespace

// The formats, in the order the configuration's type is compared.
const DropFormat dropFormats[] = {
    {"GAP", "GAP", "door.sys", "door.sys", "DOOR.SYS", ReadDoorSys},
    {"PCB", "PCBoard", "pcboard.sys", "pcboard.sys", "PCBOARD.SYS", ReadPcboardSys},
    {"SF", "SpitFire", "sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT", ReadSfdoorsDat},
    {"RBBS", "RBBS", "dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF", ReadDorinfoDef},
    {"WC", "WildCat", "callinfo.bbs", "callinfo.bbs", "CALLINFO.BBS", ReadCallinfoBbs},
    {"TRIBBS", "TriBBS", "tribbs.sys", "TRIBBS.SYS", "TRIBBS.SYS", ReadTribbsSys},
    {"WWIV", "WWIV", "CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT", ReadChainTxt},
    {"DOOR32", "DOOR32.SYS boards", "door32.sys", "door32.sys", "DOOR32.SYS", ReadDoor32Sys},
    {"BBSDEV", "BBSDEV.DRP boards", "BBSDEV.DRP", "BBSDEV.DRP", "BBSDEV.DRP", ReadBbsdevDrp},
};
const uint8_t dropFormatCount = sizeof dropFormats / sizeof dropFormats[0];

const DropFormat* FindDropFormat(const Text& type) {
    for (uint8_t i = 0; i < dropFormatCount; ++i)
        if (type.Is(dropFormats[i].type)) return &dropFormats[i];
    return nullptr;
}

void ReadDropFile(const DropFormat& format) {
    currentFormat = &format;
    ownFile = doorArguments.dropFile;
    format.read();
}

Text DropFilePath(const char* name) { return ownFile.Empty() ? DoorState.dataPath + name : ownFile; }

NORETURN void DropFileMissing(const char* otherFile) { DropFileError("\xFE ERROR: ", otherFile, " not found!"); }

NORETURN void DropFileUnopened(const char* otherFile) {
    DropFileError("\xFE ERROR opening file:  ", otherFile, "!");
}

NORETURN void DropFileUnread(const char* otherFile) {
    DropFileError("\xFE ERROR reading from file: ", otherFile, "!");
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
    OpenDropFile();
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
    if (CloseBoundedDropFile() != dosOk) DropFileError("\xFE ERROR: Could not read from file: ", nullptr, "");
}

void ReadDorinfoDef() {
    // A board that runs several nodes names the file after the node; the
    // messages keep DORINFO1.DEF. (A DOS name holds one digit there.)
    const int16_t node = doorArguments.node;
#if defined(VELMORA_DOS)
    const bool ownName = node > 1 && node <= 9;
#else
    const bool ownName = node > 1;
#endif
    if (ownFile.Empty() && ownName) {
        const Text name = DoorState.dataPath + "dorinfo" + TextFromNumber(node) + ".def";
        if (FileExists(name)) ownFile = name;
    }
    OpenDropFile();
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
    if (CloseBoundedDropFile() != dosOk) DropFileError("\xFE ERROR reading from file: ", nullptr, "");
}

void ReadChainTxt() {
    OpenDropFile();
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
    CloseDropFile();
}

void ReadTribbsSys() {
    OpenDropFile();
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
    CloseDropFile();
}

void ReadCallinfoBbs() {
    OpenDropFile();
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
    case 6: DoorState.baudRate = 38400; break;
    default: break;
    }
    DoorState.location = ReadTextLine(dropFile);                            // 3
    DoorState.securityLevel = Low16(ReadNumberLine(dropFile));              // 4
    DoorState.minutesAllowed = MinutesField(ReadNumberLine(dropFile));      // 5
    DoorState.ansiEnabled = ReadTextLine(dropFile).Is("COLOR");             // 6
    SkipLines(dropFile, 10);                                                // 7-16
    DoorState.phone = ReadTextLine(dropFile);                               // 17
    SkipLines(dropFile, 11);                                                // 18-28
    // 29: COM1, or a bare 1 as some boards write it.
    const Text port = TrimBlanks(ReadTextLine(dropFile));
    DoorState.comPort = port.length == 1 && port.chars[0] >= '1' && port.chars[0] <= '4'
                            ? static_cast<int16_t>(port.chars[0] - '0')
                            : PortDigit(port);
    // A speed code above 6 (a board's "other speed") is a remote call: at the
    // locked rate on a port, else at 38400; never a local one.
    if (speedCode > 6) {
        const bool onPort = DoorState.comPort >= 1 && DoorState.comPort <= 4;
        DoorState.baudRate = onPort && DoorState.lockedBaud != 0 ? DoorState.lockedBaud : 38400;
    }
    SkipLines(dropFile, 3);                                                 // 30-32
    if (!ReadTextLine(dropFile).Is("Normal Connection"))                    // 33
        DoorState.errorCorrecting = true;
    SkipLines(dropFile, 1);                                                 // 34
    DoorState.nodeNumber = Low16(ReadNumberLine(dropFile));                 // 35
    CloseDropFile();
}

void ReadSfdoorsDat() {
    OpenDropFile();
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
    CloseDropFile();
}

// DOOR32.SYS: 1 comm type (0 local, 1 serial, 2 telnet), 2 comm or socket
// handle, 3 rate, 4 board name, 5 user record, 6 real name, 7 alias,
// 8 security, 9 minutes left, 10 emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP,
// 4 more), 11 node.
void ReadDoor32Sys() {
    OpenDropFile();
    const int32_t commType = ReadNumberLine(dropFile);                      // 1
    const int32_t handle = ReadNumberLine(dropFile);                        // 2
    const int32_t rate = ReadNumberLine(dropFile);                          // 3
    Text software = UpperText(ReadTextLine(dropFile));                      // 4
    SkipLines(dropFile, 1);                                                 // 5
    DoorState.userName = ReadTextLine(dropFile);                            // 6
    DoorState.alias = ReadTextLine(dropFile);                               // 7
    DoorState.securityLevel = Low16(ReadNumberLine(dropFile));              // 8
    DoorState.minutesAllowed = MinutesField(ReadNumberLine(dropFile));      // 9
    DoorState.ansiEnabled = ReadNumberLine(dropFile) >= 1;                  // 10
    DoorState.nodeNumber = Low16(ReadNumberLine(dropFile));                 // 11
    CloseDropFile();
    if (commType == 1 || commType == 2) {
        // A remote call on COM1; the handle (-1: none) is the caller's
        // connection where the host hands one over.
        DoorState.comPort = 1;
        DoorState.baudRate = rate > 0 ? rate : 38400;
        if (!doorArguments.handleGiven) doorArguments.handle = handle;
        // Comm type 1 hands over a serial line, whose bytes are the caller's.
        // Synchronet hands a door one end of its own relay and speaks telnet
        // (or RLogin, SSH) with the caller itself: the door's bytes go raw.
        software.Truncate(10);
        if (commType == 1) doorArguments.lineKind = lineDevice;
        else if (software.Is("SYNCHRONET")) doorArguments.lineKind = 0;
    } else {
        DoorState.comPort = 0;
        DoorState.baudRate = 0;
    }
}
