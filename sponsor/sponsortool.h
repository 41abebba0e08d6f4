// velsponsor: shows and writes the sponsor record of the current directory.
#pragma once

#include "door/sponsorrecord.h"
#include "platform/portab.h"
#include "platform/text.h"

// The fields a run's switches name, as bits of SponsorEdit::fields.
enum : uint8_t {
    sfName = 0x01,
    sfSponsored = 0x02,
    sfDelay = 0x04,
    sfScreens = 0x08,
    sfAnsi = 0x10,
    sfAscii = 0x20,
    sfRip = 0x40,
};

// What the command line asks for: the new values of the fields it names.
struct SponsorEdit {
    SponsorRecord values;
    uint8_t fields;
};

// Exit codes besides DOS's error numbers of a failed read or write.
enum : uint8_t { sponsorRefused = 1 };

NORETURN void RunSponsorTool();
// The switches of the command line into edit; false with the refusal's
// message when one cannot be taken.
bool ReadSponsorSwitches(SponsorEdit& edit, Text& message);
// The edit's fields over the record; every other byte stays.
void ApplySponsorEdit(const SponsorEdit& edit, SponsorRecord& record);
// A screen file's name as DOS takes it: at most 12 characters, an optional
// drive, directories and the file, each a DOS name (1-8 characters, then at
// most 3 after a dot; "." and ".." as directories).
bool IsDosFileName(const Text& name);
// The record's fields, one line each, as the switches that set them.
void ShowSponsorRecord(const SponsorRecord& record);
