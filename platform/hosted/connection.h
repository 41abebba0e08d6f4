// The far side of a COM port, as the UART model sees it: a real connection
// (socket, pipe pair, tty, standard input/output, a serial device) or a test
// endpoint of the bench. The UART pulls received bytes only when it has room
// and offers sent bytes one FIFO at a time, so the kernel's buffers absorb a
// burst, never a queue of ours. Nothing here blocks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "platform/hosted/host.h"

class Connection {
public:
    virtual ~Connection() = default;

    // Up to max received bytes; 0 when none are waiting now. A hang-up shows
    // as Carrier() turning false, never as an error or a signal.
    virtual size_t Receive(uint8_t* buffer, size_t max) = 0;
    // Offer bytes to the far side; returns how many it took (0: full now).
    virtual size_t Send(const uint8_t* bytes, size_t count) = 0;

    // Modem status inputs.
    virtual bool Carrier() = 0;                 // DCD
    virtual bool ClearToSend() = 0;             // CTS
    virtual bool DataSetReady() { return Carrier(); }
    virtual bool RingIndicator() { return false; }

    // UART outputs, for a real serial line: speed and line control register
    // (data bits, parity, stop bits, break), DTR and RTS.
    virtual void SetLine(uint32_t bitsPerSecond, uint8_t lineControl) { (void)bitsPerSecond; (void)lineControl; }
    virtual void SetModemControl(bool dtr, bool rts) { (void)dtr; (void)rts; }

    // What the idle wait sleeps on (host.h): the read side is ready when bytes
    // (or a hang-up) arrive, the write side when Send can take bytes again.
    // noWaitable: nothing to wait on (the bench endpoint).
    virtual Waitable ReadWaitable() { return noWaitable; }
    virtual Waitable WriteWaitable() { return noWaitable; }

    // Called often; lets a connection do its own housekeeping (telnet
    // negotiation replies, a pending connect).
    virtual void Pump() {}

    // Standard input and output belong to the caller: reports must go elsewhere.
    virtual bool UsesStdio() const { return false; }
    // The descriptor that is a terminal device, if any (to tell the sysop's
    // terminal from a caller's).
    virtual int TtyFd() const { return -1; }
};

// What a VELMORA_COMn value will do once opened.
struct ConnectionPlan {
    bool usesStdio = false;         // the caller is on standard input/output
    bool waitsForCaller = false;    // listen: opening waits for one caller
};
// The checks of OpenConnection that need no caller and touch no line: the
// form, its option, numbers and descriptors, the device's existence. False with
// the reason when the value cannot be used.
bool CheckConnection(const std::string& setting, ConnectionPlan& plan, std::string& error);

// A connection from a VELMORA_COMn value: "fd:N" (or "fd:R,W": read from R,
// write to W, as for a pipe pair), "stdio", "listen:[HOST:]PORT",
// "tcp:HOST:PORT", "unix:PATH" (a board's Unix-domain stream
// socket), a device path, each optionally followed by " telnet" and
// " utf8" (in either order).
// "listen:" waits here for the caller to connect (a notice goes to standard
// error). On failure returns null and sets error to the reason.
std::unique_ptr<Connection> OpenConnection(const std::string& setting, std::string& error);
