// The Windows host's own parts among themselves: the console's input handle
// for the idle wait, the stop event, the connections that OpenConnection
// (connection.cpp) builds from a VELMORA_COMn value, and text between the
// PC's characters and Windows's UTF-16. Only platform/windows includes it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/hosted/connection.h"

// --- host.cpp -----------------------------------------------------------------

// Signalled when the board's stop comes (for a wait outside the machine's own,
// such as a listen: port's wait for its caller); null before the handlers are
// installed.
HANDLE MachineStopEvent();
// The console's control handler: every event is the board's stop; for the
// console closed, log-off and shut-down it returns only when the shutdown has
// ended the process (Windows ends it when the handler returns).
BOOL WINAPI HostConsoleControl(DWORD type);
// Winsock started once for the process; false with the reason.
bool WinsockStart(std::string& error);
// The system's text for an error number (GetLastError, WSAGetLastError).
std::string WindowsErrorText(DWORD error);

// --- terminal.cpp -------------------------------------------------------------

// The console's input handle while the sysop's screen is on the console, else
// null: the idle wait wakes when a key comes.
HANDLE TerminalInputHandle();
// The PC key code (scan code << 8 | character) of a console key event, 0 for
// a key the PC has no code for.
uint16_t ConsoleKeyToPc(const KEY_EVENT_RECORD& key);

// --- conn_win.cpp: handles and sockets -------------------------------------------

// A connected socket that Winsock serves (a board's socket handle on Windows
// itself, tcp:, listen:): its events wake the idle wait.
std::unique_ptr<Connection> SocketOpen(SOCKET socket, bool owns);
// A byte stream on handles that Winsock does not serve (pipes; a socket handle
// inherited under Wine; standard input and output): a thread for each
// direction does the blocking ReadFile and WriteFile, the connection never
// blocks. owns: the handles are closed with the connection.
std::unique_ptr<Connection> HandleStreamOpen(HANDLE readHandle, HANDLE writeHandle, bool owns);
// A serial port by its device name ("\\\\.\\COM1"), opened for overlapped I/O.
std::unique_ptr<Connection> SerialOpen(const std::string& device, std::string& error);
// A COM port's handle that a board handed over (the board keeps its own).
std::unique_ptr<Connection> SerialOnHandle(HANDLE port);
// Listen on host (empty: every address) and port, tell standard error where,
// accept one caller and close the listening socket; the wait ends at the
// board's stop too. The caller's socket, or INVALID_SOCKET with a reason.
SOCKET NetAcceptCaller(const std::string& host, const std::string& port, std::string& error);
// Connect to a board waiting on host and port.
SOCKET NetConnect(const std::string& host, const std::string& port, std::string& error);

// --- text ------------------------------------------------------------------------

// UTF-8 (the sysop's settings, arguments) to UTF-16 and back.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
