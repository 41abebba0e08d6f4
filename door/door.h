// The appeal door: its main sequence, the sponsor record, the colour-code
// writer, the built-in screens and the banner.
#pragma once

#include "platform/portab.h"
#include "platform/text.h"
#include "door/sponsorrecord.h"

// --- sponsor.cpp: sponsor record ---------------------------------------------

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
