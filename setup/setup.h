// The setup program: five questions on the local screen, written as the
// door's configuration file.
#pragma once

#include "platform/portab.h"
#include "platform/text.h"

// --- setup.cpp ---------------------------------------------------------------

struct SetupAnswers {
    TextOf<50> bbsType;
    TextOf<50> dataPath;
    TextOf<50> bbsName;
    TextOf<50> sysopName;
    TextOf<50> lockedBaud;
};

extern SetupAnswers setupAnswers;

// The exit code when there is no terminal to ask on (besides 0 and the DOS
// error numbers of a failed write); that of a console the program cannot use.
enum : uint8_t { setupNoTerminal = 121 };

NORETURN void RunSetup();
void ShowSetupTitle();
void AskBbsType();
void AskDataPath();
void AskBbsName();
void AskSysopName();
void AskLockedBaud();
void WriteConfigFile();
void ShowSetupDone();

// --- lineedit.cpp ------------------------------------------------------------

void EditLine(Text& answer, int16_t maxLength);
