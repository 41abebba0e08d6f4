// The door's whole sequence on a sponsor record from outside: Velmora.Dat of
// any bytes (its names, lengths, delay, screen-file switch and names), the
// sysop's screen files beside it, a caller who answers the probes with any
// bytes. The door ends with exit code 0, or with the error number of an
// unreadable record; its shutdown runs exactly once; no file is changed. A
// caller who sends XOFF last holds the door until the line drops, which the
// caller here does after an hour.
//
// Input: the 74 bytes of the record (fewer: a short record); after them one
// byte of call options (bit 0: no colour, bit 1: a local call), then what the
// caller sends.
#include "door/door.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// The sysop's screen files, as a seed record might name them.
const char* const screenFiles[][2] = {
    {"APPEAL.ANS", "\x1b[2J\x1b[1;33mPlease\x1b[0m help ^\\0E us\r\n\x1b[5;5Hend\r\n"},
    {"APPEAL.ASC", "Please help us\r\nkeep the board up\r\n"},
    {"APPEAL.RIP", "!|*|c0F|W00|@1010Please help\r\n"},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzUseMemoryScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string record = in.Bytes(sizeof(SponsorRecord));
    const uint8_t options = in.Byte();
    const std::string caller = in.Rest();
    const bool ansi = !(options & 1);
    const int32_t baud = (options & 2) ? 0 : 38400;

    BenchPowerOn(FuzzOptions());
    BenchWriteFile("VELMORA.CFG", FuzzConfig());
    BenchWriteFile("DOOR.SYS", FuzzDoorSys(baud, ansi));
    BenchWriteFile("Velmora.Dat", record);
    for (const auto& file : screenFiles) BenchWriteFile(file[0], file[1]);
    FUZZ_CHECK(BenchRun([] { DoorStartup(); }) == -1, "the start-up of a good call did not return");
    if (baud) {
        BenchComFeed(1, caller);
        // A caller who holds the output with XOFF is waited for without a
        // limit, until the line drops: here after an hour.
        BenchAt(BenchNowMs() + 3600u * 1000u, [] { BenchComCarrier(1, false); });
    }

    const int code = BenchRun([] { RunDoor(); });
    const bool shortRecord = record.size() < sizeof(SponsorRecord);
    FUZZ_CHECK(code == (shortRecord ? errorReadPastEnd : 0), "the door ended with %d (record of %zu bytes)",
               code, record.size());
    CheckEndedInOrder();
    FUZZ_CHECK(BenchReadFile("Velmora.Dat") == record, "the sponsor record changed");
    for (const auto& file : screenFiles)
        FUZZ_CHECK(BenchReadFile(file[0]) == file[1], "%s changed", file[0]);
    if (!shortRecord) {
        FUZZ_CHECK(sponsorRecord.sponsorName.length <= 30 && sponsorRecord.ansiScreenFile.length <= 12 &&
                       sponsorRecord.asciiScreenFile.length <= 12 && sponsorRecord.ripScreenFile.length <= 12,
                   "a field of the record longer than its capacity");
    }
    return 0;
}
