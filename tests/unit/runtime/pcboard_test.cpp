// PCBoard's record files, built byte by byte: PCBOARD.SYS's first 128 bytes
// and the 400-byte records of USERS, read through the whole start-up. Nothing
// of the call's record changes unless both records were read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "unit/runtime/startup_helpers.h"

namespace {

class Pcboard : public ::testing::Test {
protected:
    void SetUp() override { BenchPowerOn(); }
};

void Put(std::string& record, size_t offset, const std::string& field) { record.replace(offset, field.size(), field); }

void PutWord(std::string& record, size_t offset, uint16_t value) {
    record[offset] = static_cast<char>(value & 0xFF);          // little-endian
    record[offset + 1] = static_cast<char>(value >> 8);
}

std::string Padded(const std::string& text, size_t width) { return (text + std::string(width, ' ')).substr(0, width); }

struct PcboardSys {
    char errorCorrecting = '1';
    char graphics = 'Y';
    std::string speed = "9600 ";
    uint16_t userRecord = 3;
    std::string name = "JOHN SMITH";
    uint16_t minutesLeft = 45;
    uint8_t node = 2;
    char port = '1';

    // The record as the board writes it: the fields the door reads among
    // the others (display, printer, page bell, times, password ...).
    std::string Bytes() const {
        std::string r(128, ' ');
        Put(r, 0, "-1");                            // display on
        Put(r, 2, " 0");                            // printer off
        Put(r, 4, " 0");                            // page bell
        Put(r, 6, "-1");                            // caller alarm
        r[8] = ' ';
        r[9] = 'Y';
        r[10] = errorCorrecting;
        r[11] = graphics;
        r[12] = 'A';
        Put(r, 13, "38400");                        // port speed
        Put(r, 18, Padded(speed, 5));
        PutWord(r, 23, userRecord);
        Put(r, 25, Padded("JOHN", 15));
        Put(r, 40, Padded("TOPSECRET", 12));
        PutWord(r, 52, 851);                        // logged on, minutes since midnight
        PutWord(r, 54, static_cast<uint16_t>(-12));
        Put(r, 56, "14:11");
        PutWord(r, 61, 60);
        Put(r, 84, Padded(name, 25));
        PutWord(r, 109, minutesLeft);
        r[111] = static_cast<char>(node);
        Put(r, 112, "14:11");
        PutWord(r, 117, 0xFFFF);
        PutWord(r, 119, 0);
        Put(r, 121, "   ");
        r[124] = '\0';
        r[125] = port;
        r[126] = 'Y';
        r[127] = 'N';
        return r;
    }
};

// A USERS record with its city, telephone and security level; the number
// marks the record so that a wrong one shows.
std::string UsersRecord(int number, uint8_t security = 30) {
    std::string r(400, ' ');
    Put(r, 0, Padded("USER " + std::to_string(number), 25));
    Put(r, 25, Padded("CITY " + std::to_string(number), 24));
    Put(r, 49, Padded("SECRET", 12));
    Put(r, 61, Padded("217-555-" + std::to_string(1000 + number), 13));
    Put(r, 74, Padded("217-555-9999", 13));
    Put(r, 87, "03-12-95");
    Put(r, 93, "1234");
    r[107] = static_cast<char>(security);
    r[108] = 'Y';
    return r;
}

std::string Users(int count) {
    std::string file;
    for (int n = 1; n <= count; ++n) file += UsersRecord(n, static_cast<uint8_t>(10 * n));
    return file;
}

int StartPcboard(const std::string& pcboard, const std::string& users, const std::string& pcboardName = "PCBOARD.SYS",
                 const std::string& usersName = "USERS") {
    Files files = {{"velmora.cfg", Config("PCB", "C:\\NODE1")}};
    files.push_back({"NODE1/" + pcboardName, pcboard});
    files.push_back({"NODE1/" + usersName, users});
    return StartDoor(files);
}

// The record as it stands at program load: nothing was filled.
void ExpectUntouched() {
    EXPECT_EQ(S(DoorState.userName), "");
    EXPECT_EQ(S(DoorState.alias), "");
    EXPECT_EQ(S(DoorState.location), "");
    EXPECT_EQ(S(DoorState.phone), "");
    EXPECT_EQ(DoorState.baudRate, 0);
    EXPECT_EQ(DoorState.comPort, 0);
    EXPECT_EQ(DoorState.minutesAllowed, 60);
    EXPECT_EQ(DoorState.securityLevel, 0);
    EXPECT_EQ(DoorState.nodeNumber, 1);
    EXPECT_TRUE(DoorState.ansiEnabled);
    EXPECT_FALSE(DoorState.errorCorrecting);
}

TEST_F(Pcboard, ACallAsTheBoardDescribesIt) {
    ASSERT_EQ(StartPcboard(PcboardSys().Bytes(), Users(5)), -1);
    EXPECT_EQ(S(DoorState.userName), "JOHN SMITH");
    EXPECT_EQ(S(DoorState.firstName), "JOHN");
    EXPECT_EQ(S(DoorState.alias), "JOHN SMITH");
    EXPECT_EQ(S(DoorState.location), "CITY 3");
    EXPECT_EQ(S(DoorState.phone), "217-555-1003");
    EXPECT_EQ(DoorState.securityLevel, 30);
    EXPECT_EQ(DoorState.baudRate, 9600);
    EXPECT_EQ(DoorState.comPort, 1);
    EXPECT_EQ(DoorState.minutesAllowed, 45);
    EXPECT_EQ(DoorState.nodeNumber, 2);
    EXPECT_TRUE(DoorState.ansiEnabled);
    EXPECT_TRUE(DoorState.errorCorrecting);
    EXPECT_EQ(BenchComSpeed(1), 9600u);
    // Neither file is written.
    EXPECT_EQ(BenchReadFile("NODE1/PCBOARD.SYS"), PcboardSys().Bytes());
    EXPECT_EQ(BenchReadFile("NODE1/USERS"), Users(5));
}

TEST_F(Pcboard, Fields) {
    struct Case {
        const char* name;
        PcboardSys sys;
        int32_t baudRate;
        int16_t comPort, minutes, node;
        std::string userName;
        bool ansi, errorCorrecting;
        std::string location;
        int16_t security;
    };
    auto with = [](void (*change)(PcboardSys&)) {
        PcboardSys sys;
        change(sys);
        return sys;
    };
    const Case cases[] = {
        {"speed Local", with([](PcboardSys& s) { s.speed = "Local"; }), 0, 1, 45, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"speed and a blank", with([](PcboardSys& s) { s.speed = "2400 "; }), 2400, 1, 45, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"speed after a blank", with([](PcboardSys& s) { s.speed = " 9600"; }), 9600, 1, 45, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"five digits", with([](PcboardSys& s) { s.speed = "14400"; }), 14400, 1, 45, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"speed blank", with([](PcboardSys& s) { s.speed = "     "; }), 0, 1, 45, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"port 2", with([](PcboardSys& s) { s.port = '2'; }), 9600, 2, 45, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"port blank", with([](PcboardSys& s) { s.port = ' '; }), 9600, -16, 45, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"no graphics", with([](PcboardSys& s) { s.graphics = 'N'; }), 9600, 1, 45, 2, "JOHN SMITH", false, true, "CITY 3", 30},
        {"graphics y", with([](PcboardSys& s) { s.graphics = 'y'; }), 9600, 1, 45, 2, "JOHN SMITH", false, true, "CITY 3", 30},
        {"not error-correcting", with([](PcboardSys& s) { s.errorCorrecting = '0'; }), 9600, 1, 45, 2, "JOHN SMITH", true, false, "CITY 3", 30},
        // Byte order: 012Ch is 300 minutes, FFFFh is -1, 0102h is record 258.
        {"minutes 300", with([](PcboardSys& s) { s.minutesLeft = 0x012C; }), 9600, 1, 300, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"minutes -1", with([](PcboardSys& s) { s.minutesLeft = 0xFFFF; }), 9600, 1, -1, 2, "JOHN SMITH", true, true, "CITY 3", 30},
        {"record 258", with([](PcboardSys& s) { s.userRecord = 0x0102; }), 9600, 1, 45, 2, "JOHN SMITH", true, true, "CITY 258", 2580 % 256},
        {"record 1", with([](PcboardSys& s) { s.userRecord = 1; }), 9600, 1, 45, 2, "JOHN SMITH", true, true, "CITY 1", 10},
        {"last record", with([](PcboardSys& s) { s.userRecord = 300; }), 9600, 1, 45, 2, "JOHN SMITH", true, true, "CITY 300", 3000 % 256},
        {"node 200", with([](PcboardSys& s) { s.node = 200; }), 9600, 1, 45, 200, "JOHN SMITH", true, true, "CITY 3", 30},
        {"blanks inside the name", with([](PcboardSys& s) { s.name = " JOHN  Q SMITH"; }), 9600, 1, 45, 2, "JOHN  Q SMITH", true, true, "CITY 3", 30},
        {"a name of 25", with([](PcboardSys& s) { s.name = "BARTHOLOMEW VANDERSCHMIDT"; }), 9600, 1, 45, 2,
         "BARTHOLOMEW VANDERSCHMIDT", true, true, "CITY 3", 30},
        {"zero bytes stay", with([](PcboardSys& s) { s.name = std::string("JOHN\0\0", 6); }), 9600, 1, 45, 2,
         std::string("JOHN\0\0", 6), true, true, "CITY 3", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StartPcboard(c.sys.Bytes(), Users(300)), -1);
        EXPECT_EQ(DoorState.baudRate, c.baudRate);
        EXPECT_EQ(DoorState.comPort, c.comPort);
        EXPECT_EQ(DoorState.minutesAllowed, c.minutes);
        EXPECT_EQ(DoorState.nodeNumber, c.node);
        EXPECT_EQ(S(DoorState.userName), c.userName);
        EXPECT_EQ(S(DoorState.alias), c.userName);
        EXPECT_EQ(DoorState.ansiEnabled, c.ansi);
        EXPECT_EQ(DoorState.errorCorrecting, c.errorCorrecting);
        EXPECT_EQ(S(DoorState.location), c.location);
        EXPECT_EQ(DoorState.securityLevel, c.security);
    }
}

TEST_F(Pcboard, FileNamesInAnyCase) {
    const struct { const char* pcboard; const char* users; } cases[] = {
        {"PCBOARD.SYS", "USERS"}, {"pcboard.sys", "users"}, {"Pcboard.Sys", "Users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pcboard);
        ASSERT_EQ(StartPcboard(PcboardSys().Bytes(), Users(5), c.pcboard, c.users), -1);
        EXPECT_EQ(S(DoorState.location), "CITY 3");
    }
}

TEST_F(Pcboard, Failures) {
    auto record = [](uint16_t n) {
        PcboardSys sys;
        sys.userRecord = n;
        return sys.Bytes();
    };
    const struct {
        const char* name;
        Files files;
        std::string message;
    } cases[] = {
        {"PCBOARD.SYS missing", {{"NODE1/USERS", Users(5)}}, "\xFE ERROR: C:\\NODE1\\PCBOARD.SYS not found!"},
        {"USERS missing", {{"NODE1/PCBOARD.SYS", record(3)}}, "\xFE ERROR: C:\\NODE1\\USERS not found!"},
        {"both missing", {}, "\xFE ERROR: C:\\NODE1\\PCBOARD.SYS not found!"},
        {"PCBOARD.SYS of 100 bytes", {{"NODE1/PCBOARD.SYS", record(3).substr(0, 100)}, {"NODE1/USERS", Users(5)}},
         "\xFE ERROR reading from file: C:\\NODE1\\PCBOARD.SYS!"},
        {"PCBOARD.SYS of 127 bytes", {{"NODE1/PCBOARD.SYS", record(3).substr(0, 127)}, {"NODE1/USERS", Users(5)}},
         "\xFE ERROR reading from file: C:\\NODE1\\PCBOARD.SYS!"},
        {"PCBOARD.SYS empty", {{"NODE1/PCBOARD.SYS", ""}, {"NODE1/USERS", Users(5)}},
         "\xFE ERROR reading from file: C:\\NODE1\\PCBOARD.SYS!"},
        {"record 0", {{"NODE1/PCBOARD.SYS", record(0)}, {"NODE1/USERS", Users(5)}},
         "\xFE ERROR reading from file: C:\\NODE1\\USERS!"},
        {"one past the last record", {{"NODE1/PCBOARD.SYS", record(6)}, {"NODE1/USERS", Users(5)}},
         "\xFE ERROR reading from file: C:\\NODE1\\USERS!"},
        {"a short last record", {{"NODE1/PCBOARD.SYS", record(5)}, {"NODE1/USERS", Users(5).substr(0, 4 * 400 + 399)}},
         "\xFE ERROR reading from file: C:\\NODE1\\USERS!"},
        {"USERS empty", {{"NODE1/PCBOARD.SYS", record(1)}, {"NODE1/USERS", ""}},
         "\xFE ERROR reading from file: C:\\NODE1\\USERS!"},
        {"record 32769", {{"NODE1/PCBOARD.SYS", record(32769)}, {"NODE1/USERS", Users(5)}},
         "\xFE ERROR reading from file: C:\\NODE1\\USERS!"},
        {"record 65535", {{"NODE1/PCBOARD.SYS", record(65535)}, {"NODE1/USERS", Users(5)}},
         "\xFE ERROR reading from file: C:\\NODE1\\USERS!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files = c.files;
        files.insert(files.begin(), {"velmora.cfg", Config("PCB", "c:\\node1")});
        ExpectStartupError(StartDoor(files), c.message);
        ExpectUntouched();
    }
}

// Record numbers 1 to 32768 reach a record: the offset of the last one,
// 32767 x 400, needs more than 16 bits. USERS is made sparse, with records
// 32768 and 32769 written at their places.
TEST_F(Pcboard, RecordNumbersUpTo32768) {
    const struct { uint16_t n; bool reaches; } cases[] = {{32767, true}, {32768, true}, {32769, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        BenchPowerOn(WithArgs({"velmora.cfg"}));
        BenchWriteFile("velmora.cfg", Config("PCB", "C:\\NODE1\\"));
        PcboardSys sys;
        sys.userRecord = c.n;
        BenchWriteFile("NODE1/PCBOARD.SYS", sys.Bytes());
        BenchWriteFile("NODE1/USERS", "");
        {
            std::fstream users(BenchDir() + "/NODE1/USERS", std::ios::in | std::ios::out | std::ios::binary);
            for (int n : {32767, 32768, 32769}) {
                users.seekp(static_cast<std::streamoff>(n - 1) * 400);
                users.write(UsersRecord(n, 99).data(), 400);
            }
        }
        const int code = BenchRun([] { DoorStartup(); });
        if (c.reaches) {
            ASSERT_EQ(code, -1);
            EXPECT_EQ(S(DoorState.location), "CITY " + std::to_string(c.n));
            EXPECT_EQ(DoorState.securityLevel, 99);
        } else {
            ExpectStartupError(code, "\xFE ERROR reading from file: C:\\NODE1\\USERS!");
            ExpectUntouched();
        }
    }
}

TEST_F(Pcboard, AReadOnlyRecordFileCountsAsMissing) {
    const struct { const char* file; const char* message; } cases[] = {
        {"PCBOARD.SYS", "\xFE ERROR: C:\\NODE1\\PCBOARD.SYS not found!"},
        {"USERS", "\xFE ERROR: C:\\NODE1\\USERS not found!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        BenchPowerOn(WithArgs({"velmora.cfg"}));
        BenchWriteFile("velmora.cfg", Config("PCB", "C:\\NODE1\\"));
        BenchWriteFile("NODE1/PCBOARD.SYS", PcboardSys().Bytes());
        BenchWriteFile("NODE1/USERS", Users(5));
        std::filesystem::permissions(BenchDir() + "/NODE1/" + c.file, std::filesystem::perms::owner_read);
        ExpectStartupError(BenchRun([] { DoorStartup(); }), c.message);
        ExpectUntouched();
    }
}

}  // namespace
