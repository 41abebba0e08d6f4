// The one record of the call, with its program-load values: a call that no
// drop file describes (the local logon) is local, has ANSI, 60 minutes, node 1.
#include "runtime/runtime.h"

PROGRAM_DATA DoorStateRecord DoorState = {
    /* userName */ {},
    /* firstName */ {},
    /* location */ {},
    /* phone */ {},
    /* ansiEnabled */ true,
    /* securityLevel */ 0,
    /* baudRate */ 0,
    /* minutesAllowed */ 60,
    /* bbsName */ {},
    /* sysopName */ {},
    /* lockedBaud */ 0,
    /* dataPath */ {},
    /* alias */ {},
    /* errorCorrecting */ false,
    /* nodeNumber */ 1,
    /* irqLine */ 0,
    /* comPort */ 0,
    /* videoSegment */ 0xB800,
    /* statusHelp */ false,
    /* inChat */ false,
    /* startHour */ 0,
    /* startMinute */ 0,
    /* startSecond */ 0,
    /* multitasker */ mkNone,
    /* textAttr */ 0x07,
};
