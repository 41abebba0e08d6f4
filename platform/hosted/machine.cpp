// The virtual PC's processor side: the I/O port bus, the interrupt flag, the
// vector table and the delivery of hardware interrupts, the one clock, idle
// sleeping, exit procedures, the command line, and the start of a real run
// (settings, signals). No threads: an interrupt is delivered synchronously at
// the next machine-service call, and a program that keeps polling without
// news sleeps in the host's wait (or, on the bench, moves the bench clock)
// until the next event. The clock, the wait and the stop signals are the
// host's (platform/hosted/host.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/hosted/connection.h"
#include "platform/hosted/host.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

MachineMode machineMode = MachineMode::real;

namespace {

// A program that asks this many times in a row and learns nothing new is
// waiting: the machine sleeps until the next event.
constexpr int idlePollsBeforeSleep = 4;
// An interrupt is news the program has not looked at yet: what its handler
// left in memory (a byte in a receive ring, a flag) is seen only when the
// waiting loop comes round to it, and one pass of a loop may make as many
// polls as idlePollsBeforeSleep (a key test, two clock reads, a halt). After
// an interrupt the machine lets the program make this many before it sleeps,
// so that it never sleeps to the next tick with the news unread.
constexpr int idlePollsAfterInterrupt = 16;
// The heartbeat looks at the clock every so many calls (an ANSI interpreter
// calls a service per character), and pumps the connections and redraws the
// sysop's screen when their interval has passed.
constexpr uint32_t heartbeatsPerClockLook = 64;
constexpr uint64_t pumpIntervalMicros = 1000;
constexpr uint64_t renderIntervalMicros = 20000;
constexpr int maxExitProcs = 8;
// How long a stop signal waits for a running interrupt handler to return.
constexpr uint64_t stopHandlerPatienceMicros = 50000;
constexpr int maxInterruptNesting = 8;
constexpr uint64_t microsPerDay = 86400ull * 1000000ull;

// Code addresses handed out for the vector table. A default vector points
// into the BIOS segment at F000:FF00 + vector; a program's handler gets an
// address in segment 1000h, 16 bytes apart.
constexpr FarAddress biosDefaultBase = 0xF000FF00u;
constexpr FarAddress handlerBase = 0x10000100u;
constexpr uint32_t handlerSpacing = 16;

struct Machine {
    bool interruptFlag;
    int handlerDepth;
    ExitProc exitProcs[maxExitProcs];
    int exitProcCount;
    bool exiting;
    int idlePolls;
    uint32_t beats;
    bool pumpDue;
    uint64_t lastPump;
    uint64_t lastRender;
    uint32_t renderedChanges;
    uint32_t renderedBells;
    uint64_t stopSeenAt;    // clock time the heartbeat first saw the pending stop, 0 before
};

Machine m;
std::vector<InterruptHandler> handlers;        // handed out by HandlerAddress, kept for good
std::vector<std::string> commandLine = {""};   // ParamStr(0), (1) ...
std::vector<std::string> hostArgs;             // the arguments as the host gave them
std::unique_ptr<Connection> connections[4];    // a real run's COM ports

// The real clock: the time of day at start plus the monotonic clock since.
bool realClockSet = false;
uint64_t realStartOfDay = 0;
uint64_t realStartMono = 0;

// VELMORA_NO_IDLE=1 (a real run only): a polling program is never put to
// sleep, so it spins as it would on a PC without a multitasking host; the
// benchmarks set it to show what the idle sleep saves.
bool idleSleepOff = false;

// Set by the host's stop handler (a signal handler, a console control
// thread): lock-free, so safe from either.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The stop signal the shutdown was begun for, 0 while none has been.
int endingSignal = 0;

void SetRealClock() {
    realStartOfDay = HostTimeOfDayMicros();
    realStartMono = HostMonotonicMicros();
    realClockSet = true;
}

// --- the port bus ------------------------------------------------------------

struct PortRange {
    uint16_t first, count;
    uint8_t (*read)(uint16_t port);
    void (*write)(uint16_t port, uint8_t value);
};

const PortRange portBus[] = {
    {0x020, 2, PicPortRead, PicPortWrite},
    {0x0A0, 2, PicPortRead, PicPortWrite},
    {0x2E8, 8, UartPortRead, UartPortWrite},
    {0x2F8, 8, UartPortRead, UartPortWrite},
    {0x3B4, 7, CgaPortRead, CgaPortWrite},     // 3B4h-3BAh: monochrome adapter
    {0x3D4, 7, CgaPortRead, CgaPortWrite},     // 3D4h-3DAh: colour adapter
    {0x3E8, 8, UartPortRead, UartPortWrite},
    {0x3F8, 8, UartPortRead, UartPortWrite},
};

const PortRange* FindPort(uint16_t port) {
    for (const PortRange& r : portBus)
        if (port >= r.first && port < r.first + r.count) return &r;
    return nullptr;
}

// --- interrupts --------------------------------------------------------------

FarAddress ReadVector(uint8_t vector) {
    const uint8_t* p = LowMemory() + vector * 4;
    uint16_t offset = uint16_t(p[0] | (p[1] << 8));
    uint16_t segment = uint16_t(p[2] | (p[3] << 8));
    return (FarAddress(segment) << 16) | offset;
}

void WriteVector(uint8_t vector, FarAddress address) {
    uint8_t* p = LowMemory() + vector * 4;
    p[0] = uint8_t(address);
    p[1] = uint8_t(address >> 8);
    p[2] = uint8_t(address >> 16);
    p[3] = uint8_t(address >> 24);
}

// What the BIOS's handler for an unexpected hardware interrupt does: end it
// at the controllers that delivered it.
void BiosDefaultInterrupt() {
    if (PicLastAcknowledgedIrq() >= 8) PicPortWrite(0xA0, 0x20);
    PicPortWrite(0x20, 0x20);
}

void Dispatch(uint8_t vector) {
    FarAddress address = ReadVector(vector);
    if (address >= handlerBase && (address - handlerBase) % handlerSpacing == 0 &&
        (address - handlerBase) / handlerSpacing < handlers.size()) {
        handlers[(address - handlerBase) / handlerSpacing]();
        return;
    }
    if (address < biosDefaultBase || address > biosDefaultBase + 0xFF)
        MachineNote("cpu", "a vector holds an address that is no handler: treated as the BIOS default");
    BiosDefaultInterrupt();
}

// A raised, unmasked line with the flag set: the handler runs now, with the
// flag cleared, and the flag comes back as IRET restores it.
void DeliverInterrupts() {
    while (m.interruptFlag && m.handlerDepth < maxInterruptNesting) {
        int vector = PicPendingVector();
        if (vector < 0) return;
        PicAcknowledge();
        m.interruptFlag = false;
        ++m.handlerDepth;
        Dispatch(uint8_t(vector));
        --m.handlerDepth;
        m.interruptFlag = true;
        m.idlePolls = idlePollsBeforeSleep - idlePollsAfterInterrupt;
    }
}

// --- pumping and idle --------------------------------------------------------

void Pump(uint64_t now) {
    m.pumpDue = false;
    m.lastPump = now;
    UartPumpAll();
    if (machineMode == MachineMode::real) TerminalPump();
}

void RenderIfChanged(uint64_t now) {
    if (machineMode != MachineMode::real) return;
    uint32_t changes = DisplayChangeCount();
    uint32_t bells = MemoryBellsSounded();
    if (changes == m.renderedChanges && bells == m.renderedBells) return;
    m.renderedChanges = changes;
    m.renderedBells = bells;
    m.lastRender = now;
    TerminalRender();
}

// Sleep until the next event: a byte or line change on a connection, a key,
// a signal, the next timer tick, a UART's time-out, the end of a partial key
// sequence, or until (0: none).
void IdleWait(uint64_t until) {
    uint64_t now = ClockMicros();
    uint64_t deadline = ClockNextTick(now);
    if (until && until < deadline) deadline = until;
    uint64_t t;
    if (UartNextDeadline(t) && t < deadline) deadline = t;

    if (machineMode == MachineMode::bench) {
        if (BenchNextAction(t) && t < deadline) deadline = t;
        BenchAdvanceTo(deadline > now ? deadline : now);
        m.pumpDue = true;
        return;
    }

    if (TerminalPendingDeadline(t) && t < deadline) deadline = t;
    // The caller's bytes first: an echo does not wait for the sysop's screen.
    UartFlushAll();
    RenderIfChanged(now);

    constexpr int maxItems = 16;
    WaitItem items[maxItems];
    int count = UartWaitSet(items, maxItems);
    HostIdleWait(items, count, deadline > now ? deadline - now : 0);
    m.pumpDue = true;
}

// DOS's view of a command line: the arguments separated by blanks.
void SetCommandLine(const std::string& program, const std::vector<std::string>& args) {
    commandLine.assign(1, program);
    for (const std::string& arg : args) {
        size_t i = 0;
        while (i < arg.size()) {
            while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\t')) ++i;
            size_t start = i;
            while (i < arg.size() && arg[i] != ' ' && arg[i] != '\t') ++i;
            if (i > start) commandLine.push_back(arg.substr(start, i - start));
        }
    }
}

[[noreturn]] void SettingError(const std::string& program, const std::string& variable,
                               const std::string& value, const std::string& reason, int code) {
    const std::string message = variable + "='" + value + "': " + reason;
    fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    LogSettingError(code, message, false);
    exit(code);
}

}  // namespace

// --- the virtual PC's side ---------------------------------------------------

uint64_t ClockMicros() {
    if (machineMode == MachineMode::bench) return BenchClockMicros();
    if (!realClockSet) SetRealClock();
    return realStartOfDay + (HostMonotonicMicros() - realStartMono);
}

uint64_t ClockNextTick(uint64_t clockMicros) {
    uint64_t day = clockMicros / microsPerDay;
    uint64_t inDay = clockMicros % microsPerDay;
    uint64_t tick = inDay * 1193182ull / 65536000000ull;
    uint64_t next = ((tick + 1) * 65536000000ull + 1193181ull) / 1193182ull;
    if (next > microsPerDay) next = microsPerDay;
    return day * microsPerDay + next;
}

void MachineNote(const char* device, const char* what) {
    static std::set<std::string> noted;
    if (machineMode != MachineMode::bench && !getenv("VELMORA_TRACE")) return;
    std::string text = std::string(device) + ": " + what;
    if (noted.insert(text).second) fprintf(stderr, "velmora machine: %s\n", text.c_str());
}

void MachineReset() {
    m = Machine{};
    m.interruptFlag = true;
    m.lastRender = 0;
    stopSignal = 0;
    endingSignal = 0;
    for (int v = 0; v < 256; ++v) WriteVector(uint8_t(v), biosDefaultBase + FarAddress(v));
}

void MachineSetCommandLine(const std::string& program, const std::vector<std::string>& args) {
    hostArgs = args;
    SetCommandLine(program, args);
}

void MachineHeartbeat() {
    if (stopSignal && !m.exiting) {
        // Inside an interrupt handler the stop lets the lines go at once: a
        // receiver takes nothing more, so the handler runs dry and returns,
        // and the shutdown begins at the first heartbeat after it. A handler
        // that still runs after stopHandlerPatienceMicros does not hold the
        // shutdown up: it begins there, inside the handler.
        UartLetGo();
        uint64_t now = ClockMicros();
        if (!m.stopSeenAt) m.stopSeenAt = now;
        if (m.handlerDepth == 0 || now - m.stopSeenAt >= stopHandlerPatienceMicros) {
            endingSignal = stopSignal;
            stopSignal = 0;
            ExitProgram(0);
        }
    }
    if (machineMode == MachineMode::bench) {
        if (m.pumpDue) Pump(0);
    } else if (m.pumpDue || ++m.beats % heartbeatsPerClockLook == 0) {
        uint64_t now = ClockMicros();
        if (m.pumpDue || now - m.lastPump >= pumpIntervalMicros) Pump(now);
        if (now - m.lastRender >= renderIntervalMicros) RenderIfChanged(now);
    }
    if (m.interruptFlag) DeliverInterrupts();
}

void MachineIdlePoll() {
    if (++m.idlePolls < idlePollsBeforeSleep) return;
    m.idlePolls = 0;
    if (idleSleepOff && machineMode == MachineMode::real) return;
    IdleWait(0);
    MachineHeartbeat();
}

// News starts the count afresh; it does not shorten the run of polls an
// interrupt gave the program (a clock read that finds a new hundredth is
// news, and may come between the interrupt and the program's look at it).
void MachineActivity() {
    if (m.idlePolls > 0) m.idlePolls = 0;
}

void MachinePumpSoon() { m.pumpDue = true; }

int MachineStopPending() { return stopSignal; }

void MachineStopRaised(int signal) { stopSignal = signal; }

namespace {

// What every real run starts with: the clock, the command line, the devices
// at power-on, the drive settings. The program's name for messages.
std::string StartCommon(int argc, char** argv) {
    HostRunStart();
    machineMode = MachineMode::real;
    SetRealClock();
    const char* noIdle = getenv("VELMORA_NO_IDLE");
    idleSleepOff = noIdle && strcmp(noIdle, "1") == 0;
    std::string program = argc > 0 ? argv[0] : "velmora";
    // The name as typed: without the folders (a backslash ends one on
    // Windows) and a Windows program's ".exe".
    std::string name = program.substr(program.find_last_of("/\\") + 1);
    for (const char* exe : {".exe", ".EXE"})
        if (name.size() > 4 && name.compare(name.size() - 4, 4, exe) == 0) name.resize(name.size() - 4);
    hostArgs.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    SetCommandLine(program, hostArgs);

    MemoryReset(3);
    PicReset();
    CgaReset(3);
    UartResetAll();
    MachineReset();

    std::string error;
    if (!DriveSettingsInit(error)) {
        fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        LogSettingError(122, error, false);
        exit(122);
    }
    return name;
}

}  // namespace

void MachineStartTool(int argc, char** argv) { StartCommon(argc, argv); }

void MachineStart(int argc, char** argv) {
    const std::string name = StartCommon(argc, argv);
    std::string error;

    // Every setting is judged before any is used, and a listen: port waits for
    // its caller only when everything else is open: a caller never reaches a
    // door that cannot run.
    static const uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    // A card jumpered to another interrupt line than its port's standard one
    // (the door is then told the line on its command line).
    int irqs[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        std::string variable = "VELMORA_COM" + std::to_string(i + 1) + "_IRQ";
        const char* value = getenv(variable.c_str());
        if (!value || !*value) continue;
        char* end = nullptr;
        long line = strtol(value, &end, 10);
        if (*end != 0 || line < 1 || line > 15)
            SettingError(name, variable, value, "not an interrupt line 1-15", 120);
        if (line == 2)
            SettingError(name, variable, value,
                         "line 2 carries the second controller; a card jumpered to IRQ 2 drives line 9", 120);
        const char* com = getenv(("VELMORA_COM" + std::to_string(i + 1)).c_str());
        if (!com || !*com || std::string(com) == "none")
            SettingError(name, variable, value, "COM" + std::to_string(i + 1) + " has no connection", 120);
        irqs[i] = int(line);
    }
    std::string variables[4];
    const char* values[4] = {};
    ConnectionPlan plans[4];
    bool stdioCaller = false;
    for (int i = 0; i < 4; ++i) {
        variables[i] = "VELMORA_COM" + std::to_string(i + 1);
        const char* value = getenv(variables[i].c_str());
        if (!value || !*value || std::string(value) == "none") continue;
        values[i] = value;
        if (!CheckConnection(value, plans[i], error)) SettingError(name, variables[i], value, error, 120);
        if (plans[i].usesStdio) stdioCaller = true;
    }
    const char* console = getenv("VELMORA_CONSOLE");
    if (!TerminalCheck(console ? console : "", stdioCaller, error))
        SettingError(name, "VELMORA_CONSOLE", console ? console : "", error, 121);

    // The signals are the machine's before a listen: port waits, so that the
    // board's stop ends that wait too: one line on standard error, exit code 0.
    HostStopsInstall();
    for (bool waiting : {false, true}) {
        for (int i = 0; i < 4; ++i) {
            if (!values[i] || plans[i].waitsForCaller != waiting) continue;
            connections[i] = OpenConnection(values[i], error);
            if (connections[i]) continue;
            if (int signal = stopSignal) {
                endingSignal = signal;
                fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
                for (std::unique_ptr<Connection>& c : connections) c.reset();
                fflush(nullptr);
                exit(0);
            }
            SettingError(name, variables[i], values[i], error, 120);
        }
    }

    if (!TerminalOpen(console ? console : "", stdioCaller, error))
        SettingError(name, "VELMORA_CONSOLE", console ? console : "", error, 121);

    for (int i = 0; i < 4; ++i) {
        if (!connections[i]) continue;
        UartAttach(i, connections[i].get());
        UartSetIrq(i, irqs[i]);
        MemorySetComPort(i, bases[i]);
    }
}

int MachineEndingSignal() { return endingSignal; }

bool StandardErrorIsCaller() {
    for (const std::unique_ptr<Connection>& c : connections) {
        if (!c) continue;
        for (Waitable source : {c->ReadWaitable(), c->WriteWaitable(), Waitable(c->TtyFd())})
            if (source != noWaitable && HostIsStandardError(source)) return true;
    }
    return false;
}

[[noreturn]] void MachineTerminate(int code) {
    TerminalClose();
    ReportsFlush();
    UartFinishAll(2000);
    UartResetAll();
    for (std::unique_ptr<Connection>& c : connections) c.reset();
    fflush(nullptr);
    exit(code);
}

// --- machine services: exit and command line --------------------------------

void AddExitProc(ExitProc proc) {
    if (!proc) return;
    if (m.exitProcCount == maxExitProcs) {
        MachineNote("exit", "more than 8 exit procedures: the extra one is not registered");
        return;
    }
    m.exitProcs[m.exitProcCount++] = proc;
}

NORETURN void ExitProgram(uint8_t code) {
    m.exiting = true;
    // Each procedure leaves the list before it runs, so one that ends the
    // program itself is not run again and the rest still run once.
    while (m.exitProcCount > 0) {
        ExitProc proc = m.exitProcs[--m.exitProcCount];
        proc();
    }
    if (machineMode == MachineMode::bench) BenchExit(code);
    MachineTerminate(code);
}

uint8_t ParamCount() {
    MachineHeartbeat();
    size_t n = commandLine.size() - 1;
    return uint8_t(n > 255 ? 255 : n);
}

Text ParamStr(uint8_t index) {
    MachineHeartbeat();
    Text t{};
    if (index < commandLine.size()) t = TextFrom(commandLine[index].c_str());
    return t;
}

uint8_t ArgCount() {
    MachineHeartbeat();
    return uint8_t(hostArgs.size() > 255 ? 255 : hostArgs.size());
}

Text ArgText(uint8_t index, bool) {
    MachineHeartbeat();
    Text t{};
    if (index >= 1 && index <= hostArgs.size()) t = TextFrom(hostArgs[index - 1].c_str());
    return t;
}

// --- machine services: ports, flag, vectors ----------------------------------

uint8_t PortIn(uint16_t port) {
    MachineHeartbeat();
    const PortRange* r = FindPort(port);
    return r ? r->read(port) : 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
    MachineHeartbeat();
    if (machineMode == MachineMode::bench) BenchNotePortWrite(port, value);
    if (const PortRange* r = FindPort(port)) r->write(port, value);
    MachineActivity();
}

void InterruptsOff() {
    MachineHeartbeat();
    m.interruptFlag = false;
}

void InterruptsOn() {
    m.interruptFlag = true;
    MachineHeartbeat();
}

bool MachineInterruptFlag() { return m.interruptFlag; }

FarAddress GetVector(uint8_t vector) {
    MachineHeartbeat();
    return ReadVector(vector);
}

void SetVector(uint8_t vector, FarAddress address) {
    MachineHeartbeat();
    WriteVector(vector, address);
    MachineActivity();
}

FarAddress HandlerAddress(InterruptHandler handler) {
    for (size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i] == handler) return handlerBase + FarAddress(i * handlerSpacing);
    handlers.push_back(handler);
    return handlerBase + FarAddress((handlers.size() - 1) * handlerSpacing);
}

// --- machine services: COM ports' far sides ----------------------------------

void ComAttachHandle(int16_t port, int32_t handle, uint8_t lineKind) {
    MachineHeartbeat();
    if (port < 1 || port > 4) return;
    if (machineMode == MachineMode::bench) {
        BenchComAttach(port, handle, lineKind);
        return;
    }
    const int index = port - 1;
    const std::string variable = "VELMORA_COM" + std::to_string(port);
    const char* value = getenv(variable.c_str());
    if (value && *value) return;              // the sysop's setting wins
    std::string setting = (lineKind & lineStdio) ? std::string("stdio") : "fd:" + std::to_string(handle);
    if (lineKind & lineTelnet) setting += " telnet";
    if (lineKind & lineUtf8) setting += " utf8";
    std::string error;
    if (lineKind & lineStdio) TerminalLeaveCallersLine();
    if ((lineKind & lineStdio) || HostHandleInherited(handle)) connections[index] = OpenConnection(setting, error);
    else error = std::string(hostHandleName) + " " + std::to_string(handle) + " is not open";
    if (!connections[index]) {
        const std::string message =
            "the caller's handle " + std::to_string(handle) + " for COM" + std::to_string(port) + ": " + error;
        ReportLine(TextFrom(("velmora: " + message).c_str()));
        LogSettingError(120, message, true);
        ExitProgram(120);
    }
    static const uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    UartAttach(index, connections[index].get());
    MemorySetComPort(index, bases[index]);
}

bool ComHandleServed(uint8_t lineKind) { return HostServesLine(lineKind); }

bool ComPortWired(int16_t port) {
    MachineHeartbeat();
    if (port < 1 || port > 4) return false;
    if (machineMode == MachineMode::bench) return BenchComWired(port);
    return connections[port - 1] != nullptr;
}

bool ScreenUnattended() {
    MachineHeartbeat();
    if (machineMode == MachineMode::bench) return BenchCurrentUnattended();
    return !TerminalShown();
}

void SysopScreenOff() {
    MachineHeartbeat();
    if (machineMode == MachineMode::bench) {
        BenchSysopScreenOff();
        return;
    }
    const char* console = getenv("VELMORA_CONSOLE");
    if (console && *console) return;
    TerminalLeaveCallersLine();          // not a byte onto a caller's line
    TerminalGiveBack(false);
}

// --- machine services: delay -------------------------------------------------

void DelayMs(uint16_t ms) {
    MachineHeartbeat();
    uint64_t target = ClockMicros() + uint64_t(ms) * 1000u;
    while (ClockMicros() < target) {
        IdleWait(target);
        MachineHeartbeat();
    }
    MachineActivity();
}
