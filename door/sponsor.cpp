// The door's sponsor record, Velmora.Dat: the record says who sponsored the
// door, how long to wait before the banner, and whether to show three screen
// files of the sysop's instead of the built-in screens.
#include "door/door.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "runtime/runtime.h"

PROGRAM_DATA SponsorRecord sponsorRecord;
PROGRAM_DATA bool ripDetected = false;

namespace {

const char sponsorFileName[] = SPONSOR_FILE_NAME;

// A length byte larger than its field would read past the field: such a text
// is cut to the field's capacity.
template <uint8_t Cap>
void KeepWithinField(TextOf<Cap>& field) {
    if (field.length > Cap) field.length = Cap;
}

}  // namespace

void LoadSponsorRecord(SponsorRecord& record) {
    const Text name = TextFrom(sponsorFileName);
    uint16_t handle = 0;
    // Read only: the door never writes the record, so a record the door may
    // not write (read-only, another owner) is no reason to stop.
    uint16_t error = DosOpen(name, openRead, handle);
    if (error != dosOk) InputOutputError(error, name);
    uint8_t bytes[sizeof(SponsorRecord)];
    error = ReadRecordAndClose(handle, 0, bytes, sizeof bytes);
    if (error != dosOk) InputOutputError(error, name);

    uint8_t* target = reinterpret_cast<uint8_t*>(&record);
    for (uint16_t i = 0; i < sizeof bytes; ++i) target[i] = bytes[i];
    KeepWithinField(record.sponsorName);
    KeepWithinField(record.ansiScreenFile);
    KeepWithinField(record.asciiScreenFile);
    KeepWithinField(record.ripScreenFile);
}

void ShowPortInfo() {
    ColorLightGray();
    // The sysop's lines: the local console only, never the caller.
    ConWriteLn(TextFrom("Comport                   : ") + TextFromNumber(DoorState.comPort));
    ConWriteLn(TextFrom("Locked Port Rate          : ") + TextFromNumber(DoorState.lockedBaud));
}
