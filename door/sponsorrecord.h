// The sponsor record, the first 74 bytes of Velmora.Dat, as they stand on
// disk. The door reads it; velsponsor writes it. Nothing else is shared.
//   offset  width  field
//        0     31  sponsorName      length byte + up to 30 characters
//       31      1  sponsored        0: nobody has sponsored the door
//       32      2  delayMs          little-endian milliseconds before the banner
//       34      1  useScreenFiles   0: built-in screens
//       35     13  ansiScreenFile   length byte + up to 12 characters
//       48     13  asciiScreenFile
//       61     13  ripScreenFile
#pragma once

#include "platform/portab.h"
#include "platform/text.h"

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

// The name of the record's file, looked for in the current directory.
#define SPONSOR_FILE_NAME "Velmora.Dat"
