// PCBoard's two record files: PCBOARD.SYS, whose first 128 bytes describe the
// call and name the caller's record number, and the board's USERS file of
// 400-byte records. Both records are read in full before anything of the call's
// record changes, so a short or missing record leaves DoorState as it was.
//
// PCBOARD.SYS, first record (offsets from 0, words little-endian):
//   offset width  field
//       10     1  error-correcting connection: '1'
//       11     1  graphics: 'Y'
//       18     5  connect speed in characters, or "Local"
//       23     2  the caller's record number in USERS, counted from 1
//       84    25  the caller's full name, padded with blanks
//      109     2  minutes left, signed
//      111     1  node number
//      125     1  port number as a character '0'-'9'
// USERS, one record:
//       25    24  city
//       61    13  telephone number
//      107     1  security level
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

enum : uint16_t {
    pcboardRecordSize = 128,
    usersRecordSize = 400,

    pcbErrorCorrecting = 10,
    pcbGraphics = 11,
    pcbSpeed = 18, pcbSpeedWidth = 5,
    pcbUserRecord = 23,
    pcbUserName = 84, pcbUserNameWidth = 25,
    pcbMinutesLeft = 109,
    pcbNode = 111,
    pcbPort = 125,

    usersCity = 25, usersCityWidth = 24,
    usersPhone = 61, usersPhoneWidth = 13,
    usersSecurity = 107,
};

static_assert(pcbPort < pcboardRecordSize && usersSecurity < usersRecordSize, "fields inside their records");

PROGRAM_DATA uint8_t pcboardRecord[pcboardRecordSize];
PROGRAM_DATA uint8_t usersRecord[usersRecordSize];

uint16_t WordAt(const uint8_t* record, uint16_t offset) {
    return static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
}

Text FieldAt(const uint8_t* record, uint16_t offset, uint16_t width) {
    Text field{};
    field.Assign(record + offset, width);
    return TrimBlanks(field);
}

}  // namespace

void ReadPcboardSys() {
    const Text pcboardName = DropFilePath("pcboard.sys");
    if (!FileExists(pcboardName)) DropFileMissing();
    if (!FileExists(DoorState.dataPath + "USERS")) DropFileMissing("USERS");

    uint16_t handle = 0;
    if (DosOpen(pcboardName, openReadWrite, handle) != dosOk) DropFileUnopened();
    if (ReadRecordAndClose(handle, 0, pcboardRecord, pcboardRecordSize) != dosOk) DropFileUnread();

    if (DosOpen(DoorState.dataPath + "users", openReadWrite, handle) != dosOk) DropFileUnopened("USERS");
    // Record n starts at (n - 1) * 400, with n - 1 in 16 signed bits: only the
    // numbers 1 to 32768 name a record.
    const int16_t index = static_cast<int16_t>(static_cast<uint16_t>(WordAt(pcboardRecord, pcbUserRecord) - 1u));
    if (index < 0) {
        DosClose(handle);
        DropFileUnread("USERS");
    }
    if (ReadRecordAndClose(handle, int32_t(index) * usersRecordSize, usersRecord, usersRecordSize) != dosOk)
        DropFileUnread("USERS");

    int32_t speed = 0;
    TextToNumber(FieldAt(pcboardRecord, pcbSpeed, pcbSpeedWidth), speed);   // "Local": 0
    DoorState.comPort = static_cast<int16_t>(pcboardRecord[pcbPort] - '0');
    if (pcboardRecord[pcbErrorCorrecting] == '1') DoorState.errorCorrecting = true;
    DoorState.nodeNumber = pcboardRecord[pcbNode];
    DoorState.baudRate = speed;
    DoorState.userName = FieldAt(pcboardRecord, pcbUserName, pcbUserNameWidth);
    DoorState.alias = DoorState.userName;
    DoorState.location = FieldAt(usersRecord, usersCity, usersCityWidth);
    DoorState.ansiEnabled = pcboardRecord[pcbGraphics] == 'Y';
    DoorState.securityLevel = usersRecord[usersSecurity];
    DoorState.minutesAllowed = static_cast<int16_t>(WordAt(pcboardRecord, pcbMinutesLeft));
    DoorState.phone = FieldAt(usersRecord, usersPhone, usersPhoneWidth);
}
