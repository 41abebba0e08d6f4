// The start-up on files from outside: the configuration file, or the drop
// file of one format of the drop-file table (FUZZ_BOARD, its type). Whatever the
// bytes, the start-up either fills DoorState and returns, or reports a start-up
// error above the status rows and ends with exit code 0; the shutdown then
// runs exactly once and clears rows 24-25; no file is changed.
//
// Input: the configuration file (FUZZ_BOARD empty; the input's length picks
// the command line's second argument), else the drop file. PCBoard's input is
// PCBOARD.SYS, then a blank line of "--USERS--", then USERS.
#include "tests/fuzz/fuzz_common.h"

#ifndef FUZZ_BOARD
#define FUZZ_BOARD ""
#endif

namespace {

std::string Fixture(const char* file) {
    std::string path = std::string(VELMORA_SOURCE) + "/tests/fixtures/dropfiles/" + file;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string bytes;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

// A PCBOARD.SYS naming record 1 of a one-record USERS file, for the
// configuration target.
std::string PcboardSys() {
    std::string r(128, ' ');
    r[10] = '0';
    r[11] = 'Y';
    r.replace(18, 5, "38400");
    r[23] = 1;
    r[24] = 0;
    r.replace(84, 11, "Fuzz Caller");
    r[109] = 90;
    r[110] = 0;
    r[111] = 1;
    r[125] = '1';
    return r;
}

std::string Users() {
    std::string r(400, ' ');
    r.replace(25, 6, "Sahara");
    r.replace(61, 8, "555-0100");
    r[107] = 20;
    return r;
}

using Files = std::vector<std::pair<std::string, std::string>>;

void Run(const Files& files, std::vector<std::string> args) {
    bool backspaces = false;
    for (const auto& file : files) backspaces = backspaces || file.second.find('\b') != std::string::npos;
    BenchPowerOn(FuzzOptions(std::move(args)));
    for (const auto& [name, bytes] : files) BenchWriteFile(name, bytes);
    BenchType("Fuzz Caller\r");          // for a local logon
    const int code = BenchRun([] { DoorStartup(); });
    FUZZ_CHECK(code == -1 || code == 0, "the start-up ended with exit code %d", code);
    if (code == -1) {
        CheckWindow(1, 1, 80, 23);
        CheckStatusRows();
        FUZZ_CHECK(BenchExitProcsRun() == 0, "exit procedures ran during a start-up that returned");
        const int end = BenchRun([] { ExitProgram(0); });
        FUZZ_CHECK(end == 0, "the end of the program gave %d", end);
    } else if (!backspaces) {
        // The report stays where the sysop reads it after the door: rows 1-23.
        // (A backspace in a path it names moves the cursor back over the
        // line's mark, which then cannot be found.)
        bool marked = false;
        for (int row = 1; row <= 23 && !marked; ++row) marked = BenchRowText(row).find('\xFE') != std::string::npos;
        FUZZ_CHECK(marked, "a start-up error without its report on rows 1-23");
    }
    CheckEndedInOrder();
    for (const auto& [name, bytes] : files)
        FUZZ_CHECK(BenchReadFile(name) == bytes, "%s changed", name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzUseMemoryScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string board = FUZZ_BOARD;
    if (board.empty()) {
        // Every board's drop file is there, whichever the configuration names.
        Files files = {{"VELMORA.CFG", in.Rest()}};
        for (uint8_t i = 0; i < dropFormatCount; ++i)
            if (dropFormats[i].read != ReadPcboardSys)
                files.push_back({dropFormats[i].shownName, Fixture(dropFormats[i].shownName)});
        files.push_back({"PCBOARD.SYS", PcboardSys()});
        files.push_back({"USERS", Users()});
        static const char* const second[] = {nullptr, "/L", "/l", "5", "16", "x", "-1", "/N:7", "/N:300", "/H:3", "/H:x",
                                             "/D:", "/D:C:\\"};
        const char* arg = second[size % (sizeof second / sizeof second[0])];
        std::vector<std::string> args = {"VELMORA.CFG"};
        if (arg) args.push_back(arg);
        Run(files, args);
        return 0;
    }
    // The format's own drop file, named as the door names it on the disk.
    if (const DropFormat* format = FindDropFormat(TextFrom(FUZZ_BOARD))) {
        Files files = {{"VELMORA.CFG", board + "\r\nC:\\\r\nThe Fuzz Board\r\nSysop\r\n0\r\n"}};
        if (board == "PCB") {
            files.push_back({"PCBOARD.SYS", in.Until("\n--USERS--\n")});
            files.push_back({"USERS", in.Rest()});
        } else {
            files.push_back({format->shownName, in.Rest()});
        }
        Run(files, {"VELMORA.CFG"});
        return 0;
    }
    FUZZ_CHECK(false, "unknown board %s", FUZZ_BOARD);
    return 0;
}
