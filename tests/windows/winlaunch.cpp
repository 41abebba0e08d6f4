// A Windows board's way of starting a native door, for the tests under Wine:
//   winlaunch PORTFILE DROPDIR PROGRAM [ARG ...]
// listens on a loopback port (its number written to PORTFILE once it
// listens), accepts one caller, writes DROPDIR\door32.sys with the accepted
// socket's handle on line 2 (in an ARG "%H" becomes that number too, for /H:,
// "%f" the drop file's path and "%#" the node number, as Synchronet has them),
// starts PROGRAM with the handle inherited, waits for it and ends with its
// exit code. WINLAUNCH_BOARD names the board on line 4 (Synchronet's
// otherwise); WINLAUNCH_INHERIT=default leaves the socket's inheritance as
// Winsock gave it; WINLAUNCH_DROP writes another drop file; WINLAUNCH_SERIAL
// hands a serial port's handle instead of a socket. A failure of its own is told on standard error, exit code 99.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

namespace {

int Fail(const char* what) {
    fprintf(stderr, "winlaunch: %s (error %lu, %d)\n", what, GetLastError(), WSAGetLastError());
    return 99;
}

std::string Quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: winlaunch PORTFILE DROPDIR PROGRAM [ARG ...]\n");
        return 99;
    }
    std::string portFile = argv[1], partial = portFile + ".part";
    // WINLAUNCH_SERIAL=COMn: the caller is on that serial port, whose handle
    // (opened inheritable, as a board opens it) the door gets; the port file
    // says 0.
    const char* serial = getenv("WINLAUNCH_SERIAL");
    HANDLE port = INVALID_HANDLE_VALUE;
    SOCKET caller = INVALID_SOCKET;
    std::string handle;
    if (serial && *serial) {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        port = CreateFileA((std::string("\\\\.\\") + serial).c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE) return Fail("cannot open the serial port");
        FILE* f = fopen(partial.c_str(), "w");
        if (!f) return Fail("cannot write the port file");
        fprintf(f, "0\n");
        fclose(f);
        MoveFileExA(partial.c_str(), portFile.c_str(), MOVEFILE_REPLACE_EXISTING);
        handle = std::to_string(reinterpret_cast<uintptr_t>(port));
    } else {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail("WSAStartup");
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0)
            return Fail("cannot listen");
        int length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        FILE* f = fopen(partial.c_str(), "w");
        if (!f) return Fail("cannot write the port file");
        fprintf(f, "%u\n", ntohs(address.sin_port));
        fclose(f);
        MoveFileExA(partial.c_str(), portFile.c_str(), MOVEFILE_REPLACE_EXISTING);

        caller = accept(listener, nullptr, nullptr);
        if (caller == INVALID_SOCKET) return Fail("accept");
        closesocket(listener);
        // WINLAUNCH_INHERIT=default: the socket as Winsock made it (inheritable,
        // as the boards that hand their own sockets over rely on).
        const char* inherit = getenv("WINLAUNCH_INHERIT");
        if (!inherit || strcmp(inherit, "default") != 0)
            SetHandleInformation(reinterpret_cast<HANDLE>(caller), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        handle = std::to_string(static_cast<unsigned long long>(caller));
    }

    // WINLAUNCH_DROP: the drop file is that file's text, each %H in it the
    // handle, written under its own name in DROPDIR; else door32.sys, line 4
    // (the board's name) WINLAUNCH_BOARD, else Synchronet's.
    std::string text, name = "door32.sys";
    if (const char* drop = getenv("WINLAUNCH_DROP")) {
        FILE* in = fopen(drop, "rb");
        if (!in) return Fail("cannot read the drop file's template");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
        fclose(in);
        for (size_t at; (at = text.find("%H")) != std::string::npos;) text.replace(at, 2, handle);
        name = drop;
        name = name.substr(name.find_last_of("\\/") + 1);
    } else {
        const char* boardName = getenv("WINLAUNCH_BOARD");
        text = "2\r\n" + handle + "\r\n38400\r\n" + (boardName && *boardName ? boardName : "Synchronet 3.19c") +
               "\r\n12\r\nTomas Reyes\r\ntomas\r\n20\r\n45\r\n1\r\n3\r\n";
    }
    const std::string dropPath = std::string(argv[2]) + "\\" + name;
    FILE* f = fopen(dropPath.c_str(), "wb");
    if (!f) return Fail("cannot write the drop file");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);

    std::string commandLine = Quoted(argv[3]);
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        const std::pair<const char*, std::string> codes[] = {{"%H", handle}, {"%f", dropPath}, {"%#", "3"}};
        for (const auto& code : codes)
            for (size_t at; (at = arg.find(code.first)) != std::string::npos;) arg.replace(at, 2, code.second);
        commandLine += " " + Quoted(arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[3], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return Fail("cannot start the door");
    // The board keeps its handle open while the door runs, and closes it after.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    if (caller != INVALID_SOCKET) closesocket(caller);
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    return int(code);
}
