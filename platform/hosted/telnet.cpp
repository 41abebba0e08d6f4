// Telnet (RFC 854/855) over a transport connection, with libtelnet parsing the
// IAC sequences. We offer and ask for BINARY (856) and SUPPRESS-GO-AHEAD (858)
// both ways and WILL ECHO (857), so the caller's client sends each key at once
// and does not echo it: the door does. Commands and subnegotiation never reach
// Receive; FFh goes out as IAC IAC. Without BINARY in a direction, a lone CR is
// CR NUL on the wire (and CR NUL or CR LF coming in is the one CR of Enter).
#include <stddef.h>   // libtelnet.h uses size_t without declaring it

#include <libtelnet.h>

#include "platform/hosted/conn_forms.h"

namespace {

const telnet_telopt_t telnetOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

// Replies the transport has not taken yet, beyond which no more is read from
// the caller: a peer that never reads cannot make this queue grow.
constexpr size_t pendingLimit = 4096;
// Raw bytes taken from the transport per Receive.
constexpr size_t rawChunk = 4096;

class TelnetConnection : public LayeredConnection {
public:
    explicit TelnetConnection(std::unique_ptr<Connection> transport)
        : LayeredConnection(std::move(transport)) {
        telnet_ = telnet_init(telnetOptions, &TelnetConnection::Event, 0, this);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
        Flush();
    }
    ~TelnetConnection() override { telnet_free(telnet_); }

    // Every data byte comes from at least one raw byte, so reading max raw
    // bytes never gives more than max.
    size_t Receive(uint8_t* buffer, size_t max) override {
        Flush();
        if (pending_.size() >= pendingLimit || max == 0) return 0;
        char raw[rawChunk];
        size_t n = transport_->Receive(reinterpret_cast<uint8_t*>(raw), max < rawChunk ? max : rawChunk);
        if (n == 0) return 0;
        received_ = buffer;
        receivedMax_ = max;
        receivedCount_ = 0;
        telnet_recv(telnet_, raw, n);
        received_ = nullptr;
        Flush();
        return receivedCount_;
    }

    // Takes the whole offer once earlier output is gone: at most one offer
    // (escaped) waits here, the kernel holds the rest.
    size_t Send(const uint8_t* bytes, size_t count) override {
        Flush();
        if (!pending_.empty() || count == 0) return 0;
        if (usBinary_) {
            telnet_send(telnet_, reinterpret_cast<const char*>(bytes), count);
        } else {
            std::string text;
            text.reserve(count + 8);
            for (size_t i = 0; i < count; ++i) {
                text += char(bytes[i]);
                if (bytes[i] == '\r' && (i + 1 == count || bytes[i + 1] != '\n')) text += '\0';
            }
            telnet_send(telnet_, text.data(), text.size());
        }
        Flush();
        return count;
    }

    // Not watched while replies wait at their limit: nothing is read then,
    // and a readable line would wake the idle wait at once, every time.
    Waitable ReadWaitable() override {
        return pending_.size() >= pendingLimit ? noWaitable : transport_->ReadWaitable();
    }

private:
    static void Event(telnet_t*, telnet_event_t* event, void* self) {
        static_cast<TelnetConnection*>(self)->OnEvent(*event);
    }

    void OnEvent(const telnet_event_t& event) {
        switch (event.type) {
        case TELNET_EV_DATA:
            Deliver(reinterpret_cast<const uint8_t*>(event.data.buffer), event.data.size);
            break;
        case TELNET_EV_SEND:
            pending_.append(event.data.buffer, event.data.size);
            break;
        case TELNET_EV_WILL:
        case TELNET_EV_WONT:
            if (event.neg.telopt == TELNET_TELOPT_BINARY) himBinary_ = event.type == TELNET_EV_WILL;
            break;
        case TELNET_EV_DO:
        case TELNET_EV_DONT:
            if (event.neg.telopt == TELNET_TELOPT_BINARY) usBinary_ = event.type == TELNET_EV_DO;
            break;
        default:
            // Commands (NOP, AYT, BREAK ...), subnegotiation, and libtelnet's
            // warnings about a malformed sequence: none of it is the caller's text.
            break;
        }
    }

    // The caller's bytes; CR NUL and CR LF are one CR while the caller's side
    // is not binary.
    void Deliver(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = bytes[i];
            if (!himBinary_) {
                bool afterCr = afterCr_;
                afterCr_ = b == '\r';
                if (afterCr && (b == '\0' || b == '\n')) continue;
            }
            if (receivedCount_ < receivedMax_) received_[receivedCount_++] = b;
        }
    }


    telnet_t* telnet_ = nullptr;
    uint8_t* received_ = nullptr;       // the Receive call's buffer while libtelnet parses
    size_t receivedMax_ = 0, receivedCount_ = 0;
    bool usBinary_ = false, himBinary_ = false;
    bool afterCr_ = false;
};

}  // namespace

std::unique_ptr<Connection> TelnetOpen(std::unique_ptr<Connection> transport) {
    return std::make_unique<TelnetConnection>(std::move(transport));
}
