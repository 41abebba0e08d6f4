// The test bench: power-on to program-load state, runs that end in
// ExitProgram captured, the bench clock with its scheduled actions, the far
// side of each COM port as a test endpoint, the keyboard and the screen.
// (The scratch directory, reports, program execution and the multitasking
// hosts' calls are the DOS services' side of the bench.)
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/hosted/bench.h"
#include "platform/hosted/connection.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

// The linker's bounds of the program_data section (every PROGRAM_DATA
// variable). Weak: a program without such variables links too.
extern "C" {
extern char __start_program_data[] __attribute__((weak));
extern char __stop_program_data[] __attribute__((weak));
}

namespace {

constexpr uint64_t microsPerSecond = 1000000;
constexpr uint64_t microsPerDay = 86400ull * microsPerSecond;

// A COM port's far side under the test's control.
class BenchEndpoint : public Connection {
public:
    std::string feed;        // bytes the caller has typed, not yet taken by the UART
    std::string sent;        // bytes the program sent since the last take
    bool carrier = true;
    bool cts = true;
    bool hold = false;
    uint32_t speed = 0;
    uint8_t lineControl = 0;
    bool dtr = false;
    bool rts = false;

    size_t Receive(uint8_t* buffer, size_t max) override {
        size_t n = feed.size() < max ? feed.size() : max;
        memcpy(buffer, feed.data(), n);
        feed.erase(0, n);
        return n;
    }
    size_t Send(const uint8_t* bytes, size_t count) override {
        if (hold) return 0;
        sent.append(reinterpret_cast<const char*>(bytes), count);
        return count;
    }
    bool Carrier() override { return carrier; }
    bool ClearToSend() override { return cts; }
    void SetLine(uint32_t bitsPerSecond, uint8_t lcr) override {
        speed = bitsPerSecond;
        lineControl = lcr;
    }
    void SetModemControl(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
};

struct RunFrame {
    jmp_buf env;
    RunFrame* outer;
    int code;
    uint64_t startMicros;
};

struct Bench {
    BenchOptions options;
    std::unique_ptr<BenchEndpoint> endpoints[4];
    uint64_t micros = 0;            // since power-on
    int64_t dayOffset = 12 * 3600 * int64_t(microsPerSecond);   // clock at power-on
    std::multimap<uint64_t, std::function<void()>> actions;     // by bench micros
    std::vector<BenchPortWrite> portWrites;
    int exitRuns = 0;
    RunFrame* run = nullptr;
    std::vector<std::string> attached;
    bool screenOff = false;                    // SysopScreenOff turned it off
    bool handleWired[4] = {};
};

Bench bench;
std::vector<char> programDataSnapshot;

// The section copied byte by byte, redzones included: a sanitizer build guards
// the section's variables with poisoned gaps between them, which memcpy would
// report, while this copy of the whole section is meant to cross them. (The
// volatile store keeps the compiler from making the loop a memcpy call.)
__attribute__((no_sanitize("address"))) void CopyProgramData(char* to, const char* from, size_t count) {
    volatile char* out = to;
    for (size_t i = 0; i < count; ++i) out[i] = from[i];
}

// Program-load values of every PROGRAM_DATA variable, before anything runs.
__attribute__((constructor(101))) void TakeProgramDataSnapshot() {
    if (!__start_program_data || !__stop_program_data) return;
    programDataSnapshot.resize(size_t(__stop_program_data - __start_program_data));
    CopyProgramData(programDataSnapshot.data(), __start_program_data, programDataSnapshot.size());
}

void RestoreProgramData() {
    if (!__start_program_data || programDataSnapshot.empty()) return;
    CopyProgramData(__start_program_data, programDataSnapshot.data(), programDataSnapshot.size());
}

BenchEndpoint* Endpoint(int port) {
    if (port < 1 || port > 4 || !bench.endpoints[port - 1]) {
        fprintf(stderr, "bench: COM%d has no UART in this power-on\n", port);
        return nullptr;
    }
    return bench.endpoints[port - 1].get();
}

void FarSideChanged() {
    MachinePumpSoon();
    MachineActivity();
}

// US keyboard scan codes for printable ASCII (unshifted and shifted keys).
uint8_t ScanCode(char c) {
    static const char* const rows[] = {
        "1234567890-=",  "!@#$%^&*()_+",   // scan 02h-0Dh
        "qwertyuiop[]",  "QWERTYUIOP{}",   // 10h-1Bh
        "asdfghjkl;'`",  "ASDFGHJKL:\"~",  // 1Eh-29h
        "\\zxcvbnm,./",  "|ZXCVBNM<>?",    // 2Bh-35h
    };
    static const uint8_t firstScan[] = {0x02, 0x10, 0x1E, 0x2B};
    for (int r = 0; r < 8; ++r)
        if (const char* p = strchr(rows[r], c); p && c) return uint8_t(firstScan[r / 2] + (p - rows[r]));
    switch (c) {
    case ' ': return 0x39;
    case '\r': return 0x1C;
    case '\b': return 0x0E;
    case '\t': return 0x0F;
    case '\x1b': return 0x01;
    default: return 0;
    }
}

}  // namespace

// --- the virtual PC's side ---------------------------------------------------

uint64_t BenchClockMicros() { return uint64_t(bench.dayOffset + int64_t(bench.micros)); }

void BenchAdvanceTo(uint64_t clockMicros) {
    uint64_t target = clockMicros > uint64_t(bench.dayOffset) ? clockMicros - uint64_t(bench.dayOffset) : 0;
    while (!bench.actions.empty() && bench.actions.begin()->first <= target) {
        auto first = bench.actions.begin();
        std::function<void()> action = std::move(first->second);
        if (first->first > bench.micros) bench.micros = first->first;
        bench.actions.erase(first);
        action();
        FarSideChanged();
    }
    if (target > bench.micros) bench.micros = target;
    if (bench.run && bench.micros - bench.run->startMicros > bench.options.runLimitMs * 1000u) {
        fprintf(stderr, "bench: the program still runs after %llu ms of bench time; stopped\n",
                static_cast<unsigned long long>(bench.options.runLimitMs));
        bench.run->code = -2;
        longjmp(bench.run->env, 1);
    }
}

bool BenchNextAction(uint64_t& clockMicros) {
    if (bench.actions.empty()) return false;
    clockMicros = uint64_t(bench.dayOffset + int64_t(bench.actions.begin()->first));
    return true;
}

[[noreturn]] void BenchExit(int code) {
    ++bench.exitRuns;
    if (!bench.run) {
        fprintf(stderr, "bench: the program ended (exit code %d) outside BenchRun\n", code);
        abort();
    }
    bench.run->code = code;
    longjmp(bench.run->env, 1);
}

void BenchNotePortWrite(uint16_t port, uint8_t value) {
    bench.portWrites.push_back({port, value, MachineInterruptFlag()});
}

// --- bench.h -----------------------------------------------------------------

void BenchPowerOn(const BenchOptions& options) {
    machineMode = MachineMode::bench;
    RestoreProgramData();
    UartResetAll();
    bench.options = options;
    for (auto& e : bench.endpoints) e.reset();
    bench.micros = 0;
    bench.dayOffset = (int64_t(options.hour) * 3600 + options.minute * 60 + options.second) * int64_t(microsPerSecond);
    bench.actions.clear();
    bench.portWrites.clear();
    bench.exitRuns = 0;
    bench.attached.clear();
    bench.screenOff = false;
    for (bool& wired : bench.handleWired) wired = false;

    uint8_t mode = options.videoMode == 7 ? 7 : 3;
    MemoryReset(mode);
    LowMemory()[0x450] = uint8_t(options.cursorColumn ? options.cursorColumn - 1 : 0);
    LowMemory()[0x451] = uint8_t(options.cursorRow ? options.cursorRow - 1 : 0);
    PicReset();
    CgaReset(mode);
    MachineReset();
    MachineSetCommandLine(options.programName, options.args);

    static const uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int i = 0; i < 4; ++i) {
        if (!options.com[i]) continue;
        bench.endpoints[i] = std::make_unique<BenchEndpoint>();
        UartAttach(i, bench.endpoints[i].get(), options.comFifo);
        UartSetIrq(i, options.comIrq[i]);
        MemorySetComPort(i, bases[i]);
    }
    DosReset();
    LogReset();
    ConInit();
}

const BenchOptions& BenchCurrentOptions() { return bench.options; }

void BenchComAttach(int port, int32_t handle, uint8_t lineKind) {
    std::string line = "COM" + std::to_string(port);
    line += (lineKind & lineStdio) ? std::string(" stdio") : " fd " + std::to_string(handle);
    if (!(lineKind & lineTelnet)) line += " raw";
    if (lineKind & lineDevice) line += " device";
    if (lineKind & lineUtf8) line += " utf8";
    bench.attached.push_back(line);
    bench.handleWired[port - 1] = true;
}

bool BenchComWired(int port) { return bench.endpoints[port - 1] || bench.handleWired[port - 1]; }

bool BenchCurrentUnattended() { return bench.options.unattended || bench.screenOff; }

void BenchSysopScreenOff() {
    auto console = bench.options.env.find("VELMORA_CONSOLE");
    if (console == bench.options.env.end() || console->second.empty()) bench.screenOff = true;
}

bool BenchScreenTurnedOff() { return bench.screenOff; }

std::vector<std::string> BenchAttachedHandles() { return bench.attached; }

int BenchRun(const std::function<void()>& body) {
    RunFrame frame;
    frame.outer = bench.run;
    frame.code = -1;
    frame.startMicros = bench.micros;
    bench.run = &frame;
    if (setjmp(frame.env) == 0) {
        body();
        bench.run = frame.outer;
        return -1;
    }
    bench.run = frame.outer;
    return frame.code;
}

int BenchExitProcsRun() { return bench.exitRuns; }

uint64_t BenchNowMs() { return bench.micros / 1000u; }

void BenchAdvanceMs(uint64_t ms) {
    BenchAdvanceTo(BenchClockMicros() + ms * 1000u);
    FarSideChanged();
}

void BenchAt(uint64_t ms, std::function<void()> action) { bench.actions.emplace(ms * 1000u, std::move(action)); }

void BenchSetTime(uint8_t hour, uint8_t minute, uint8_t second) {
    int64_t clock = (int64_t(hour) * 3600 + minute * 60 + second) * int64_t(microsPerSecond);
    bench.dayOffset = clock - int64_t(bench.micros);
    MachineActivity();
}

void BenchComFeed(int port, const std::string& bytes) {
    if (BenchEndpoint* e = Endpoint(port)) {
        e->feed += bytes;
        FarSideChanged();
    }
}

std::string BenchComTake(int port) {
    BenchEndpoint* e = Endpoint(port);
    if (!e) return "";
    UartPumpAll();   // what the transmitter still holds goes first, if the far side takes it
    std::string out;
    out.swap(e->sent);
    return out;
}

void BenchComCarrier(int port, bool present) {
    if (BenchEndpoint* e = Endpoint(port)) {
        e->carrier = present;
        FarSideChanged();
    }
}

void BenchComCts(int port, bool present) {
    if (BenchEndpoint* e = Endpoint(port)) {
        e->cts = present;
        FarSideChanged();
    }
}

void BenchComHold(int port, bool full) {
    if (BenchEndpoint* e = Endpoint(port)) {
        e->hold = full;
        FarSideChanged();
    }
}

uint32_t BenchComSpeed(int port) {
    BenchEndpoint* e = Endpoint(port);
    return e ? e->speed : 0;
}

uint8_t BenchComLineControl(int port) {
    BenchEndpoint* e = Endpoint(port);
    return e ? e->lineControl : 0;
}

bool BenchComDtr(int port) {
    BenchEndpoint* e = Endpoint(port);
    return e && e->dtr;
}

bool BenchComRts(int port) {
    BenchEndpoint* e = Endpoint(port);
    return e && e->rts;
}

std::string BenchComPending(int port) {
    BenchEndpoint* e = Endpoint(port);
    return e ? e->feed : "";
}

void BenchKey(uint16_t pcKey) { KeyboardPush(pcKey); }

void BenchType(const std::string& text) {
    for (char c : text) KeyboardPush(uint16_t((ScanCode(c) << 8) | uint8_t(c)));
}

std::string BenchRowText(int row) {
    if (row < 1 || row > 25) return std::string(80, ' ');
    const uint8_t* cells = DisplayMemory() + (row - 1) * 160;
    std::string text(80, ' ');
    for (int i = 0; i < 80; ++i) text[i] = char(cells[i * 2]);
    return text;
}

uint8_t BenchCellChar(int column, int row) {
    if (column < 1 || column > 80 || row < 1 || row > 25) return 0;
    return DisplayMemory()[(row - 1) * 160 + (column - 1) * 2];
}

uint8_t BenchCellAttr(int column, int row) {
    if (column < 1 || column > 80 || row < 1 || row > 25) return 0;
    return DisplayMemory()[(row - 1) * 160 + (column - 1) * 2 + 1];
}

void BenchCursor(int& column, int& row, bool& visible) {
    uint8_t c = 0, r = 0;
    DisplayCursor(c, r, visible);
    column = c + 1;
    row = r + 1;
}

int BenchBells() { return int(MemoryBellsSounded()); }

std::vector<std::pair<uint16_t, uint8_t>> BenchPortWrites(uint16_t first, uint16_t last) {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const BenchPortWrite& w : bench.portWrites)
        if (w.port >= first && w.port <= last) out.emplace_back(w.port, w.value);
    return out;
}

std::vector<BenchPortWrite> BenchPortWritesWithFlag(uint16_t first, uint16_t last) {
    std::vector<BenchPortWrite> out;
    for (const BenchPortWrite& w : bench.portWrites)
        if (w.port >= first && w.port <= last) out.push_back(w);
    return out;
}
