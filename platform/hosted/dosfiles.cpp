// DOS files and paths. Placeholder until the DOS services land.
#include "platform/hosted/hosted.h"

bool DriveSettingsInit(std::string&) { return true; }
bool MapDosPath(const std::string& dosPath, std::string& hostPath) { hostPath = dosPath; return true; }
void DosReset() {}
void ReportsFlush() {}
