// The kinds of connection that OpenConnection (connection.cpp) builds from a
// VELMORA_COMn value, grouped by the file that makes them. Only the
// platform/hosted connection files include this header.
#pragma once

#include <stdint.h>
#include <termios.h>

#include <memory>
#include <string>

#include "platform/hosted/connection.h"

// --- conn_stream.cpp: descriptors ---------------------------------------------

// A byte stream on descriptors: one socket both ways, a pipe pair, a file.
// ownsFds: the descriptors are closed with the connection.
std::unique_ptr<Connection> StreamOpen(int readFd, int writeFd, bool ownsFds);

// A terminal device (a serial line or a pty): raw mode while open, line
// settings and modem lines from the UART, its termios given back on close.
// ttyFd is readFd or writeFd. Null with a reason when it cannot be set up.
std::unique_ptr<Connection> TtyOpen(int readFd, int writeFd, int ttyFd, bool ownsFds,
                                    std::string& error);

// The termios of a line at a speed (0: as it is; otherwise the nearest speed
// termios has) with the format of a UART line control register: word length,
// stop bits, parity, stick parity as mark or space.
void LineTermios(termios& t, uint32_t bitsPerSecond, uint8_t lineControl);

// --- conn_net.cpp: TCP and Unix-domain sockets --------------------------------------------------------

// Listen on host (empty: every address) and port, tell standard error where,
// accept one caller and close the listening socket. The caller's socket, or -1
// with a reason.
int NetAcceptCaller(const std::string& host, const std::string& port, std::string& error);
// Connect to a board waiting on host and port; the socket, or -1 with a reason.
int NetConnect(const std::string& host, const std::string& port, std::string& error);
// Whether a path fits a Unix-domain socket address.
bool UnixPathFits(const std::string& path);
// Connect to a board waiting on the Unix-domain stream socket at path; the
// socket, or -1 with a reason.
int NetConnectUnix(const std::string& path, std::string& error);

// --- layers over a transport (telnet.cpp, utf8.cpp) ---------------------------

// A connection that speaks something over another one: the line's state and
// descriptors are the transport's; bytes the transport has not taken yet wait
// in pending_ until the next Flush (at the next Send or Pump).
class LayeredConnection : public Connection {
public:
    explicit LayeredConnection(std::unique_ptr<Connection> transport) : transport_(std::move(transport)) {}

    void Pump() override {
        Flush();
        transport_->Pump();
    }
    bool Carrier() override { return transport_->Carrier(); }
    bool ClearToSend() override { return transport_->ClearToSend(); }
    bool DataSetReady() override { return transport_->DataSetReady(); }
    bool RingIndicator() override { return transport_->RingIndicator(); }
    void SetLine(uint32_t bitsPerSecond, uint8_t lineControl) override {
        transport_->SetLine(bitsPerSecond, lineControl);
    }
    void SetModemControl(bool dtr, bool rts) override { transport_->SetModemControl(dtr, rts); }
    int ReadFd() override { return transport_->ReadFd(); }
    int WriteFd() override { return transport_->WriteFd(); }
    bool UsesStdio() const override { return transport_->UsesStdio(); }
    int TtyFd() const override { return transport_->TtyFd(); }

protected:
    // As much of pending_ as the transport takes now.
    void Flush() {
        size_t sent = 0;
        while (sent < pending_.size()) {
            size_t n = transport_->Send(reinterpret_cast<const uint8_t*>(pending_.data()) + sent,
                                        pending_.size() - sent);
            if (n == 0) break;
            sent += n;
        }
        pending_.erase(0, sent);
    }

    std::unique_ptr<Connection> transport_;
    std::string pending_;
};

// --- telnet.cpp ---------------------------------------------------------------

// Telnet spoken over a transport: binary mode and suppress-go-ahead both ways,
// the door echoes, negotiation never reaches Receive, FFh escaped when sent.
std::unique_ptr<Connection> TelnetOpen(std::unique_ptr<Connection> transport);

// --- utf8.cpp -----------------------------------------------------------------

// A caller on a UTF-8 terminal: CP437 out as UTF-8 (control bytes as they are,
// each clear screen ESC [2J followed by ESC [H), UTF-8 in as CP437 ("?" for a
// character the PC has no glyph for).
std::unique_ptr<Connection> Utf8Open(std::unique_ptr<Connection> transport);
