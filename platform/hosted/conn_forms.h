// The layers that OpenConnection (each host's connection.cpp) puts over a
// host's transport for a VELMORA_COMn value's options, grouped by the file
// that makes them. Only the connection files include this header.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/hosted/connection.h"

// --- conn_setting.cpp: what every host's forms share ---------------------------

// A decimal number of at most max, digits only.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value);
// A TCP port, 1-65535 (0 too when zeroAllowed); false with the reason.
bool ParsePort(const std::string& text, bool zeroAllowed, std::string& error);
// "HOST:PORT", "[IPv6]:PORT", and with hostOptional also "PORT".
bool SplitHostPort(const std::string& text, bool hostOptional, std::string& host, std::string& port,
                   std::string& error);
// A setting's form and its options, telnet and utf8, in either order; the
// host's forms hint is shown when no form is given.
bool SplitSetting(const std::string& setting, const char* formsHint, std::string& form, bool& telnet,
                  bool& utf8, std::string& error);
bool StartsWith(const std::string& text, const char* prefix);
// fd:'s "N" or "R,W" (N for both); false with the reason, in the host's word
// for the numbers.
bool SplitHandleNumbers(const std::string& numbers, unsigned long& readNumber, unsigned long& writeNumber,
                        std::string& error);

// --- each host's connection.cpp: its forms ------------------------------------

// The forms the host knows, for a message about a value that names none.
const char* HostFormsHint();
// Everything about a form that can be known without a caller: its numbers,
// its descriptors or handles, its device; telnet asks for a line it can be
// spoken over. False with the reason.
bool HostCheckForm(const std::string& form, bool telnet, ConnectionPlan& plan, std::string& error);
// The host's transport for a form that HostCheckForm passed; null with the reason.
std::unique_ptr<Connection> HostOpenForm(const std::string& form, std::string& error);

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
    Waitable ReadWaitable() override { return transport_->ReadWaitable(); }
    Waitable WriteWaitable() override { return transport_->WriteWaitable(); }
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
