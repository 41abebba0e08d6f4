// The drop-file table: each row's type finds it, its fixture (tests/fixtures/
// dropfiles, named as the messages name the file) starts the door, its
// missing file gives the message with its name, and the README's table of
// drop files says what the table says.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "platform/hosted/bench.h"
#include "platform/machine.h"
#include "runtime/runtime.h"
#include "unit/runtime/startup_helpers.h"

namespace {

TEST(DropFormats, EachRowReadsItsFixture) {
    std::set<std::string> types;
    for (uint8_t i = 0; i < dropFormatCount; ++i) {
        const DropFormat& format = dropFormats[i];
        SCOPED_TRACE(format.type);
        EXPECT_TRUE(types.insert(format.type).second) << "one row per type";
        EXPECT_EQ(FindDropFormat(UpperText(T(format.type))), &format);

        Files files = {{"velmora.cfg", Config(format.type, "C:\\NODE1\\")},
                       {std::string("NODE1/") + format.openedName, Fixture(std::string("dropfiles/") + format.shownName)}};
        if (format.read == ReadPcboardSys) files.push_back({"NODE1/USERS", Fixture("dropfiles/USERS")});
        ASSERT_EQ(StartDoor(files), -1) << Screen();
        EXPECT_FALSE(DoorState.userName.Empty());
        EXPECT_NE(DoorState.baudRate, 0) << "each fixture is a remote call";

        ExpectStartupError(StartDoor({files[0]}),
                           std::string("\xFE ERROR: C:\\NODE1\\") + format.shownName + " not found!");
    }
    EXPECT_EQ(FindDropFormat(T("gap")), nullptr) << "types are compared upper-cased";
}

// The README's table of drop files: a row per format, "| `TYPE` | board |
// FILE ...|", in the table's order.
TEST(DropFormats, TheReadmeTableIsTheTable) {
    std::ifstream in(std::string(VELMORA_FIXTURES) + "/../../README.md");
    ASSERT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line) && line.rfind("| `velmora.cfg` line 1 |", 0) != 0) {}
    ASSERT_FALSE(in.eof()) << "the README's drop-file table";
    std::getline(in, line);          // |---|
    for (uint8_t i = 0; i < dropFormatCount; ++i) {
        const DropFormat& format = dropFormats[i];
        ASSERT_TRUE(std::getline(in, line));
        const std::string start = std::string("| `") + format.type + "` | " + format.board + " | " + format.shownName;
        EXPECT_EQ(line.rfind(start, 0), 0u) << "README row\n  " << line << "\nexpected to begin\n  " << start;
    }
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.rfind("|", 0), std::string::npos) << "no more rows than formats: " << line;
}

}  // namespace
