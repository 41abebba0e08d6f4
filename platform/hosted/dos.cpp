// DOS services besides the files: time of day (21h/2Ch) from the one clock,
// the environment, program execution (4B00h, run by the host: HostExec), the
// version (30h), the multitasking hosts' installation checks and time-slice
// calls (21h/2B01h, 2Fh/1600h and 1680h, 15h/101Ah, 1000h, 1025h, the OS/2
// idle HLT), and the reports meant for standard output (kept, and written to
// standard error in UTF-8 once the sysop's terminal is given back).
//
// A real run answers as plain DOS 6.0 with no host.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/hosted/bench.h"
#include "platform/hosted/cp437.h"
#include "platform/hosted/dosstate.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

DosWorld dosWorld;

namespace {

constexpr uint16_t plainDosVersion = 0x0006;    // 6.00
constexpr uint16_t os2v20Version = 0x0014;      // 20.00
constexpr uint16_t os2v21Version = 0x0A14;      // 20.10
constexpr uint16_t desqviewVersion = 0x0232;    // 2.50, BH major, BL minor
constexpr uint8_t windowsEnhanced = 0x03;       // 1600h: AL = major version

std::string ToStd(const Text& text) {
    return std::string(reinterpret_cast<const char*>(text.chars), text.length);
}

void RecordHostCall(const char* call) {
    if (dosWorld.bench) dosWorld.hostCalls.push_back(call);
}

void RecordHostCall(uint8_t vector, uint16_t ax) {
    char call[16];
    snprintf(call, sizeof call, "%02X:%04X", vector, ax);
    RecordHostCall(call);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string LastDosName(const std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool DosIsCommandInterpreter(const std::string& program) {
    if (program.empty()) return true;
    const char* comspec = DosEnvLookup("COMSPEC");
    if (comspec && Upper(comspec) == Upper(program)) return true;
    std::string name = Upper(LastDosName(program));
    return name == "COMMAND.COM" || name == "CMD.EXE" || name == "4DOS.COM" || name == "NDOS.COM" ||
           name == "4NT.EXE";
}

const char* DosEnvLookup(const std::string& name) {
    if (!dosWorld.bench) return ::getenv(name.c_str());
    auto it = dosWorld.env.find(name);
    return it == dosWorld.env.end() ? nullptr : it->second.c_str();
}

void DosGetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
    MachineHeartbeat();
    static uint64_t last = ~0ull;
    uint64_t centis = ClockMicros() / 10000u % (86400u * 100u);
    hour = static_cast<uint8_t>(centis / 360000u);
    minute = static_cast<uint8_t>(centis / 6000u % 60u);
    second = static_cast<uint8_t>(centis / 100u % 60u);
    hundredths = static_cast<uint8_t>(centis % 100u);
    if (centis == last) MachineIdlePoll();
    else MachineActivity();
    last = centis;
}

void UtcNow(UtcTime& now) {
    MachineHeartbeat();
    using namespace std::chrono;
    sys_seconds seconds = floor<std::chrono::seconds>(system_clock::now());
    if (dosWorld.bench) {
        // The bench's date at its clock, which counts on past midnight.
        const BenchOptions& options = BenchCurrentOptions();
        sys_days day = year(options.year) / month(unsigned(options.month)) / std::chrono::day(unsigned(options.day));
        seconds = day + std::chrono::seconds(ClockMicros() / 1000000u);
    }
    sys_days date = floor<days>(seconds);
    year_month_day utc(date);
    hh_mm_ss<std::chrono::seconds> time(seconds - date);
    now.year = uint16_t(int(utc.year()));
    now.month = uint8_t(unsigned(utc.month()));
    now.day = uint8_t(unsigned(utc.day()));
    now.hour = uint8_t(time.hours().count());
    now.minute = uint8_t(time.minutes().count());
    now.second = uint8_t(time.seconds().count());
}

bool DosGetEnv(const char* name, Text& value) {
    MachineHeartbeat();
    const char* v = DosEnvLookup(name);
    value.Clear();
    if (!v) return false;
    value.Append(v);
    return true;
}

uint16_t DosExec(const Text& program, const Text& commandTail) {
    MachineHeartbeat();
    std::string prog = ToStd(program);
    std::string tail = ToStd(commandTail);
    if (dosWorld.onExec) return dosWorld.onExec(prog, tail);
    return HostExec(prog, tail);
}

uint16_t DosVersion() {
    MachineHeartbeat();
    if (!dosWorld.bench) return plainDosVersion;
    // An OS/2 pose answers its DOS box's version unless the test gave one.
    if (dosWorld.dosVersion == plainDosVersion && dosWorld.host == 3) return os2v20Version;
    if (dosWorld.dosVersion == plainDosVersion && dosWorld.host == 4) return os2v21Version;
    return dosWorld.dosVersion;
}

void SoftwareInterrupt(uint8_t vector, Registers& regs) {
    MachineHeartbeat();
    RecordHostCall(vector, regs.ax);
    bool posed = dosWorld.bench;
    switch (vector) {
    case 0x21:
        if ((regs.ax >> 8) == 0x2B) {
            // Set date: a date the signature makes invalid is refused with AL = FFh,
            // unless DESQview takes it as its installation check.
            bool desqview = posed && dosWorld.host == 1 && regs.ax == 0x2B01 && regs.cx == 0x4445 && regs.dx == 0x5351;
            regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | (desqview ? 0x00 : 0xFF));
            if (desqview) regs.bx = desqviewVersion;
        } else if ((regs.ax >> 8) == 0x30) {
            uint16_t version = DosVersion();
            regs.ax = version;
            regs.bx = 0;
            regs.cx = 0;
        }
        break;
    case 0x2F:
        if (regs.ax == 0x1600) {
            uint8_t al = 0x00;
            if (posed && dosWorld.windowsAnswer != 0) al = dosWorld.windowsAnswer;
            else if (posed && dosWorld.host == 2) al = windowsEnhanced;
            regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | al);
        } else if (regs.ax == 0x1680) {
            // Release the time slice: AL = 00h where a host supports it.
            if (posed && dosWorld.host != 0) regs.ax = 0x1600;
            MachineIdlePoll();
        }
        break;
    case 0x15:
        if ((regs.ax >> 8) == 0x10) {
            bool release = regs.ax == 0x1000;
            // Without DESQview the BIOS answers AH = 86h: function not supported.
            if (!(posed && dosWorld.host == 1)) regs.ax = static_cast<uint16_t>((regs.ax & 0x00FF) | 0x8600);
            if (release) MachineIdlePoll();
        }
        break;
    default:
        break;
    }
}

void Os2IdleCall() {
    MachineHeartbeat();
    RecordHostCall("HLT");
    MachineIdlePoll();
}

// STI, HLT: noted on the bench; the halt is one idle poll (the machine sleeps
// until its next event once a few polls in a row found nothing).
void HaltUntilInterrupt() {
    InterruptsOn();
    RecordHostCall("STI HLT");
    MachineIdlePoll();
}

// --- reports ----------------------------------------------------------------

void DosReportBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
            std::string& line = dosWorld.reportPartial;
            while (!line.empty() && line.back() == '\r') line.pop_back();
            dosWorld.reports.push_back(line);
            line.clear();
        } else {
            dosWorld.reportPartial += static_cast<char>(bytes[i]);
        }
    }
}

void ReportLine(const Text& line) {
    MachineHeartbeat();
    std::string text = ToStd(line) + "\r\n";
    DosReportBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Text HostPath(const Text& dosPath) {
    MachineHeartbeat();
    std::string host;
    if (!MapDosPath(ToStd(dosPath), host)) return dosPath;
    return TextFrom(host.c_str());
}

void StdOutLine(const Text& line) {
    MachineHeartbeat();
    if (dosWorld.bench) {
        dosWorld.reports.push_back("stdout: " + ToStd(line));
        return;
    }
    std::string text;
    for (uint8_t i = 0; i < line.length; ++i) {
        uint8_t ch = line.chars[i];
        if (ch < 0x80) text += char(ch);
        else Cp437AppendUtf8(ch, text);
    }
    text += '\n';
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

namespace {

// The code point of the UTF-8 sequence at text[i], i moved past it; false
// (i unmoved) for a byte that begins no whole, shortest sequence.
bool NextCodePoint(const Text& text, int& i, uint32_t& codePoint) {
    // Its lead byte says how many bytes follow.
    uint8_t lead = text.chars[i];
    int follow = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (follow < 0 || i + follow >= text.length) return false;
    codePoint = follow == 0 ? lead : lead & (0x3F >> follow);
    for (int k = 1; k <= follow; ++k) {
        uint8_t next = text.chars[i + k];
        if ((next & 0xC0) != 0x80) return false;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < least[follow]) return false;          // an overlong form
    i += follow + 1;
    return true;
}

// Control codes are no text, though the PC has glyphs for them: -1 for
// them and for what CP437 lacks.
int PcCharacter(uint32_t codePoint) {
    return codePoint < 0x20 || codePoint == 0x7F ? -1 : Cp437FromUnicode(codePoint);
}

}  // namespace

uint16_t TypedToPc(const Text& typed, Text& pc) {
    pc.Clear();
    int i = 0;
    for (uint16_t position = 1; i < typed.length; ++position) {
        uint32_t codePoint = 0;
        if (!NextCodePoint(typed, i, codePoint)) return position;
        int ch = PcCharacter(codePoint);
        if (ch < 0) return position;
        pc.Append(uint8_t(ch));
    }
    return 0;
}

void Utf8ToPc(const Text& utf8, Text& pc) {
    pc.Clear();
    int i = 0;
    while (i < utf8.length) {
        uint32_t codePoint = 0;
        int ch = -1;
        if (NextCodePoint(utf8, i, codePoint)) ch = PcCharacter(codePoint);
        else ++i;                        // one byte that is no UTF-8
        pc.Append(uint8_t(ch < 0 ? '?' : ch));
    }
}

void ReportsFlush() {
    if (!dosWorld.reportPartial.empty()) {
        static const uint8_t end[] = {'\r', '\n'};
        DosReportBytes(end, sizeof end);
    }
    if (dosWorld.bench) return;     // BenchReports keeps them for the test
    if (StandardErrorIsCaller()) {  // never onto the caller's line
        dosWorld.reports.clear();
        return;
    }
    for (const std::string& line : dosWorld.reports) {
        // The PC's characters as the glyphs they are (the block mark and the like).
        std::string text;
        for (char c : line) {
            uint8_t ch = static_cast<uint8_t>(c);
            if (ch < 0x80) text += c;
            else Cp437AppendUtf8(ch, text);
        }
        text += '\n';
        fwrite(text.data(), 1, text.size(), stderr);
    }
    fflush(stderr);
    dosWorld.reports.clear();
}

void DosReset() {
    if (machineMode == MachineMode::bench) {
        DosBenchPowerOn(BenchCurrentOptions());
        return;
    }
    DosFilesReset();
    dosWorld.reports.clear();
    dosWorld.reportPartial.clear();
    dosWorld.hostCalls.clear();
}
