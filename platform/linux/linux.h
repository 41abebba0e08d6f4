// The Linux host's own parts among themselves: the connections that
// OpenConnection (connection.cpp) builds from a VELMORA_COMn value, grouped by
// the file that makes them, and the stop pipe. Only platform/linux and the
// Linux tests include this header.
#pragma once

#include <stdint.h>
#include <termios.h>

#include <memory>
#include <string>

#include "platform/hosted/connection.h"

// --- host.cpp -------------------------------------------------------------------

// Becomes readable when a stop signal comes (for a wait outside the machine's
// own, such as a listen: port's wait for its caller); -1 before the signals
// are installed.
int MachineStopFd();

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
