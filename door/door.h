// The appeal door: its main sequence, the sponsor record, the colour-code
// writer, the built-in screens and the banner.
#pragma once

#include "platform/portab.h"
#include "platform/text.h"

// --- sponsor.cpp: sponsor record ---------------------------------------------

// The first 74 bytes of Velmora.Dat, as they stand on disk:
//   offset  width  field
//        0     31  sponsorName      length byte + up to 30 characters
//       31      1  sponsored        0: nobody has sponsored the door
//       32      2  delayMs          little-endian milliseconds before the banner
//       34      1  useScreenFiles   0: built-in screens
//       35     13  ansiScreenFile   length byte + up to 12 characters
//       48     13  asciiScreenFile
//       61     13  ripScreenFile
struct SponsorRecord {
    TextOf<30> sponsorName;
    uint8_t sponsored;
    uint16_t delayMs;
    uint8_t useScreenFiles;
    TextOf<12> ansiScreenFile;
    TextOf<12> asciiScreenFile;
    TextOf<12> ripScreenFile;
} PACKED;

static_assert(sizeof(SponsorRecord) == 74, "sponsor record layout");
static_assert(offsetof(SponsorRecord, sponsored) == 31, "sponsored");
static_assert(offsetof(SponsorRecord, delayMs) == 32, "delayMs");
static_assert(offsetof(SponsorRecord, useScreenFiles) == 34, "useScreenFiles");
static_assert(offsetof(SponsorRecord, ansiScreenFile) == 35, "ansiScreenFile");
static_assert(offsetof(SponsorRecord, asciiScreenFile) == 48, "asciiScreenFile");
static_assert(offsetof(SponsorRecord, ripScreenFile) == 61, "ripScreenFile");

extern SponsorRecord sponsorRecord;
extern bool ripDetected;

void LoadSponsorRecord(SponsorRecord& record);
void ShowPortInfo();

// --- rundoor.cpp: main sequence ----------------------------------------------

NORETURN void RunDoor();

// --- colorcode.cpp: colour-code writer ---------------------------------------

void WriteCoded(const Text& text);
void WriteCoded(const char* text);
void WriteCodedLn(const Text& text);
void WriteCodedLn(const char* text);
void NewLine();
Text RepeatText(const Text& text, int16_t count);
void ResetScreen();
uint8_t HexValue(const Text& text);
uint32_t BitsToValue(const Text& bits);
void ColorWhite();
void ColorLightRed();
void ColorLightBlue();
void ColorLightMagenta();
void ColorLightGray();
void ColorCyan();
void ColorLightCyan();

// --- screens.cpp: appeal screens and banner ----------------------------------

void ShowAppealScreen();
void ShowTextAppeal();
void ShowRipAppeal();
void ShowBanner();
void WriteCentred(const Text& line, void (*preset)());
