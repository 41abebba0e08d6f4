// The door log: one line per event of a call, for the sysop's log of calls
// (the platform puts the date, time, node and process in front and writes it).
// The start (board, caller, port, speed, minutes), the terminal found, and how
// the call ended with its length; or, instead of all of them, the start-up
// error. Texts from outside (names, file names) go in quotes, their control
// characters written as \xNN and a long one shortened, so that no caller can
// break, cut or forge a line.
#include "platform/machine.h"
#include "runtime/runtime.h"

namespace {

struct CallLogState {
    TextOf<16> board;            // the configuration's first line, as written
    Text ending;                 // how the call ends, once that is known
    bool started;
};

PROGRAM_DATA CallLogState callLog;

// By CallEnding.
const char* const endingNames[] = {"normal", "carrier lost", "time limit", "idle limit", "sysop key F9"};

void Write(const Text& event) {
    LogLine(DoorState.nodeNumber, event);
}

int32_t StartSecondOfDay() {
    return int32_t(DoorState.startHour) * 3600 + int32_t(DoorState.startMinute) * 60 + DoorState.startSecond;
}

// The exit procedure: the end line on every way out after the start.
void CallLogFinish() {
    Text line = TextFrom("end ");
    if (!callLog.ending.Empty()) {
        line.Append(callLog.ending);
    } else {
        const Text signal = StopSignalName();
        if (!signal.Empty()) line = line + "signal " + signal;
        else line.Append("other");
    }
    line = line + " length " + TextFromNumber(SecondsSince(StartSecondOfDay())) + " s";
    Write(line);
}

}  // namespace

void CallLogBoard(const Text& boardType) {
    if (!callLogKept) return;
    callLog.board.Assign(boardType);
}

void CallLogStart() {
    if (!callLogKept) return;
    Text line = TextFrom("start board ");
    AppendLogQuoted(line, TextFrom(callLog.board));
    line.Append(" caller ");
    AppendLogQuoted(line, DoorState.userName);
    if (DoorState.baudRate == 0) {
        line.Append(" local");
    } else {
        line = line + " port " + TextFromNumber(DoorState.comPort) + " speed " + TextFromNumber(DoorState.baudRate);
    }
    line = line + " minutes " + TextFromNumber(DoorState.minutesAllowed);
    Write(line);
    callLog.started = true;
    AddExitProc(CallLogFinish);
}

void CallLogTerminal(bool rip) {
    if (!callLogKept) return;
    Text line = TextFrom("terminal RIP ");
    line.Append(rip ? "yes" : "no");
    line.Append(" ANSI ");
    line.Append(DoorState.ansiEnabled ? "yes" : "no");
    Write(line);
}

void CallLogEnding(CallEnding ending) {
    if (!callLogKept) return;
    if (!callLog.ending.Empty() || ending > ceSysopKey) return;
    callLog.ending.Assign(endingNames[ending]);
}

void CallLogFileError(uint16_t error, const Text& fileName) {
    if (!callLogKept) return;
    if (!callLog.ending.Empty()) return;
    Text reason = TextFrom("error ") + TextFromNumber(error) + " ";
    AppendLogQuoted(reason, fileName);
    callLog.ending.Assign(reason);
}

void CallLogStartupError(const Text& message) {
    if (!callLogKept) return;
    if (callLog.started) return;
    Text line = TextFrom("start-up error ");
    AppendLogQuoted(line, message);
    Write(line);
}
