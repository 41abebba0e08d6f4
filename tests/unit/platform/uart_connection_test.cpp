// A 16550 model wired to a real connection, without the bench: the program's
// IN and OUT on its registers move bytes both ways through a socketpair, a full socket holds the
// transmitter busy without losing a byte, and the far side hanging up drops DCD.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/hosted/connection.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

constexpr uint16_t com1 = 0x3F8;
constexpr uint8_t lsrDataReady = 0x01, lsrThre = 0x20;
constexpr uint8_t msrCts = 0x10, msrDcd = 0x80, msrDeltaDcd = 0x08;

class UartOnSocket : public ::testing::Test {
protected:
    void SetUp() override {
        machineMode = MachineMode::real;
        UartResetAll();
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        far = ends[1];
        std::string error;
        connection = OpenConnection("fd:" + std::to_string(ends[0]), error);
        ASSERT_TRUE(connection) << error;
        UartAttach(0, connection.get(), true);
        // 38400 bits per second, 8N1, FIFOs on, DTR, RTS and OUT2.
        PortOut(com1 + 3, 0x80);
        PortOut(com1 + 0, 3);
        PortOut(com1 + 1, 0);
        PortOut(com1 + 3, 0x03);
        PortOut(com1 + 2, 0xC7);
        PortOut(com1 + 4, 0x0B);
    }
    void TearDown() override {
        UartResetAll();
        connection.reset();
        if (far >= 0) close(far);
    }

    // Sends b through the transmit holding register once it is empty (a
    // program polling a full line sleeps until a timer tick between looks).
    bool Transmit(uint8_t b, int patience = 1000) {
        for (int i = 0; i < patience; ++i) {
            if (PortIn(com1 + 5) & lsrThre) {
                PortOut(com1, b);
                return true;
            }
            UartPumpAll();
        }
        return false;
    }

    // Reads the far side until want bytes, pumping the UART meanwhile.
    std::string FarRead(size_t want) {
        std::string got;
        for (int i = 0; i < 100000 && got.size() < want; ++i) {
            UartPumpAll();
            char buffer[4096];
            ssize_t n = recv(far, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) got.append(buffer, size_t(n));
            else poll(nullptr, 0, 1);
        }
        return got;
    }

    int far = -1;
    std::unique_ptr<Connection> connection;
};

std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(i % 251);
    return s;
}

TEST_F(UartOnSocket, BytesBothWaysAndCarrier) {
    UartPumpAll();
    EXPECT_EQ(PortIn(com1 + 6) & (msrDcd | msrCts), msrDcd | msrCts);

    for (int b = 0; b < 256; ++b) ASSERT_TRUE(Transmit(uint8_t(b)));
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    EXPECT_EQ(FarRead(256), all);

    const std::string caller = Pattern(1000);
    ASSERT_EQ(send(far, caller.data(), caller.size(), 0), ssize_t(caller.size()));
    std::string got;
    for (int i = 0; i < 100000 && got.size() < caller.size(); ++i) {
        UartPumpAll();
        while (PortIn(com1 + 5) & lsrDataReady) got += char(PortIn(com1));
    }
    EXPECT_EQ(got, caller);

    close(far);
    far = -1;
    UartPumpAll();
    uint8_t msr = PortIn(com1 + 6);
    EXPECT_FALSE(msr & msrDcd);
    EXPECT_TRUE(msr & msrDeltaDcd);
    EXPECT_TRUE(Transmit('x')) << "a dead line takes bytes and drops them";
}

TEST_F(UartOnSocket, FullSocketHoldsTheTransmitterAndLosesNothing) {
    size_t written = 0;
    const std::string pattern = Pattern(16u << 20);
    while (written < pattern.size() && Transmit(uint8_t(pattern[written]), 20)) ++written;
    ASSERT_LT(written, pattern.size()) << "the transmitter never went busy";
    EXPECT_FALSE(PortIn(com1 + 5) & lsrThre);
    EXPECT_EQ(FarRead(written), pattern.substr(0, written));
    EXPECT_TRUE(Transmit('!'));
}

// The board's stop signal lets a stalled line go: CTS reads present and DCD
// absent at once, and a second later the transmitter empties (what the far
// side has not taken is lost), so neither a full socket nor an XOFF hold
// keeps the shutdown waiting.
TEST_F(UartOnSocket, LettingGoFreesAStalledTransmitter) {
    size_t written = 0;
    while (Transmit('x', 20)) ++written;
    ASSERT_FALSE(PortIn(com1 + 5) & lsrThre) << "the transmitter never went busy";
    ASSERT_TRUE(PortIn(com1 + 6) & msrDcd);
    UartLetGo();
    EXPECT_FALSE(Transmit('!', 3)) << "a far side that may still take it gets a second";
    poll(nullptr, 0, 1100);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(Transmit('!', 3)) << i;
    const uint8_t msr = PortIn(com1 + 6);
    EXPECT_TRUE(msr & msrCts);
    EXPECT_FALSE(msr & msrDcd);
}

// A door writes a few characters and then waits: they reach the caller
// while it waits, whole and in order, with no pump of its own.
TEST_F(UartOnSocket, SentBytesReachTheCallerWhileTheProgramWaits) {
    const std::string text = Pattern(300);
    for (char c : text) ASSERT_TRUE(Transmit(uint8_t(c)));
    for (int i = 0; i < 8; ++i) MachineIdlePoll();   // a polling wait: the machine sleeps
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(far, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
    EXPECT_EQ(got, text);
}

}  // namespace
