// The sysop's terminal. Placeholder until the terminal lands: no terminal at
// all, as with VELMORA_CONSOLE=none.
#include "platform/hosted/hosted.h"

bool TerminalOpen(const std::string& setting, bool, std::string& error) {
    if (setting.empty() || setting == "none") return true;
    error = "only 'none' is available in this build";
    return false;
}
int TerminalReadFd() { return -1; }
void TerminalPump() {}
bool TerminalPendingDeadline(uint64_t&) { return false; }
void TerminalRender() {}
void TerminalSuspend() {}
void TerminalResume() {}
void TerminalClose() {}
void TerminalEmergencyRestore() {}
