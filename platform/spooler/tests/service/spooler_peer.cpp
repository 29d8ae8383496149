// spooler_peer COMMAND ARGS: another process of the machine for the spooler
// service tests. Prints one line with its result.
//   whoami [greet]            the user and administrator flag the service sees (greet: after
//                             greeting the broker, as what its environment claims)
//   jobs PRINTER              "N id:user:status ..." as EnumJobsW answers
//   setjob PRINTER JOB CMD    SetJobW's error (0 on success)
//   print PRINTER TEXT        prints TEXT as a document; the job id or "error N"
//   write JOB                 a raw WriteJob request for someone's job; its status
//   setdata PRINTER NAME      SetPrinterDataW of a REG_DWORD 1; its error (0 on success)
//   claim USER COMMAND...     sets KORV_USER to USER and runs COMMAND as this same process
//   rawwho SOCKET             WhoAmI over a socket given by path; "closed" when refused
//   raw SOCKET OP FIELD...    request OP (a number) with string fields ("u64:N" a number field)
//                             over that socket; its status
//   printinfo PRINTER TEXT    prints TEXT; "job machine user" as GetJobW saw the job, or "error N"
//   data PRINTER NAME         GetPrinterDataW of a 4-byte value: the number, or "error N"
//   hold PRINTER TEXT         starts a document, writes TEXT, prints the job id, then reads
//                             commands from standard input: "end" (EndDocPrinter; prints its
//                             error, 0 on success) and "quit" (closes the printer and ends)
//   rawjob OP PRINTER JOB     a raw request on someone's job, OP one of write, page, end, abort,
//                             setjob (a ControlJob pausing it that claims every right); its status
//   flood N                   opens N connections to the service one after another, asking
//                             WhoAmI on each; prints "answered refused other" (refused: closed
//                             with RPC_S_SERVER_TOO_BUSY), keeps the answered ones open and ends
//                             when its standard input does
//   leave PRINTER TEXT HOW    starts a document, writes TEXT, prints the job id, then leaves it:
//                             close (ClosePrinter), die (killed mid-job), thread (started on a
//                             thread that ends, then written and ended by the main thread)
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/broker.h"
#include "plat/machine.h"
#include "service_wire.h"
#include "windows.h"

namespace {

namespace wire = plat::spooler::wire;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string Wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

HANDLE Open(const char* printer) {
    std::u16string name = Wide(printer);
    HANDLE h = nullptr;
    return OpenPrinterW(name.data(), &h, nullptr) ? h : nullptr;
}

// Starts "peer document" on an open printer; 0 when there is none or it fails.
DWORD StartPeerDocument(HANDLE h) {
    std::u16string name = u"peer document";
    DOC_INFO_1W doc{name.data(), nullptr, nullptr};
    return h ? StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)) : 0;
}

// Writes the text as the document's data and ends it.
bool FinishPeerDocument(HANDLE h, const char* text) {
    DWORD written = 0;
    return WritePrinter(h, const_cast<char*>(text), static_cast<DWORD>(std::strlen(text)), &written) &&
           EndDocPrinter(h);
}

// One request on a fresh connection; the reply's status and payload, or
// false when the connection closed.
bool Raw(const std::string& path, const std::vector<uint8_t>& frame, DWORD& status, std::vector<uint8_t>& payload) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    std::vector<uint8_t> reply(65536);
    size_t got = 0;
    for (;;) {
        ssize_t n = ::recv(fd, reply.data() + got, reply.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        wire::FrameHeader h{};
        if (got >= wire::kHeaderSize && wire::ParseHeader(reply.data(), h) && got >= h.length) break;
    }
    ::close(fd);
    if (got < wire::kHeaderSize + 4) return false;
    wire::Reader r(reply.data() + wire::kHeaderSize, got - wire::kHeaderSize);
    status = r.U32();
    payload.assign(reply.begin() + wire::kHeaderSize + 4, reply.begin() + got);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "claim" && argc > 3) {
        // Says it is someone else from here on, then does the rest.
        ::setenv("KORV_USER", argv[2], 1);
        std::vector<char*> rest = {argv[0]};
        for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
        rest.push_back(nullptr);
        ::execv("/proc/self/exe", rest.data());
        return 2;
    }
    if (command == "whoami" && argc == 3 && std::string(argv[2]) == "greet" && !plat::broker::Connect()) {
        std::printf("no broker\n");
        return 0;
    }
    if (command == "whoami" || command == "rawwho") {
        const std::string path = command == "rawwho" && argc > 2 ? argv[2]
                                                                 : plat::machine::Root() + "/run/spoolsv.sock";
        DWORD status = 0;
        std::vector<uint8_t> payload;
        if (!Raw(path, wire::Writer(wire::kWhoAmI, 1).Finish(), status, payload)) {
            std::printf("closed\n");
            return 0;
        }
        wire::Reader r(payload.data(), payload.size());
        const std::u16string user = r.Str();
        const int admin = r.U8();
        std::printf("%s %d\n", Narrow(user).c_str(), admin);
        return 0;
    }
    if (command == "raw" && argc >= 4) {
        wire::Writer w(static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10)), 1);
        // "u64:N" is a number field; anything else a string.
        for (int i = 4; i < argc; ++i)
            if (std::strncmp(argv[i], "u64:", 4) == 0)
                w.U64(std::strtoull(argv[i] + 4, nullptr, 10));
            else
                w.Str(Wide(argv[i]));
        DWORD status = 0;
        std::vector<uint8_t> payload;
        if (!Raw(argv[2], w.Finish(), status, payload)) {
            std::printf("closed\n");
            return 0;
        }
        std::printf("%u\n", status);
        return 0;
    }
    if (command == "printinfo" && argc == 4) {
        HANDLE h = Open(argv[2]);
        const DWORD job = StartPeerDocument(h);
        BYTE buffer[2048];
        DWORD needed = 0;
        if (!job || !GetJobW(h, job, 1, buffer, sizeof buffer, &needed) || !FinishPeerDocument(h, argv[3])) {
            std::printf("error %u\n", GetLastError());
            return 0;
        }
        auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer);
        std::printf("%u %s %s\n", job, Narrow(info->pMachineName ? info->pMachineName : u"-").c_str(),
                    Narrow(info->pUserName).c_str());
        ClosePrinter(h);
        return 0;
    }
    if (command == "data" && argc == 4) {
        HANDLE h = Open(argv[2]);
        std::u16string name = Wide(argv[3]);
        DWORD type = 0, value = 0, needed = 0;
        const DWORD rc = h ? GetPrinterDataW(h, name.data(), &type, reinterpret_cast<LPBYTE>(&value), 4, &needed)
                           : GetLastError();
        if (rc == ERROR_SUCCESS)
            std::printf("%u\n", value);
        else
            std::printf("error %u\n", rc);
        if (h) ClosePrinter(h);
        return 0;
    }
    if (command == "jobs" && argc == 3) {
        HANDLE h = Open(argv[2]);
        DWORD needed = 0, count = 0;
        EnumJobsW(h, 0, 100, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed + 1);
        if (!h || !EnumJobsW(h, 0, 100, 1, buffer.data(), needed, &needed, &count)) {
            std::printf("error %u\n", GetLastError());
            return 0;
        }
        auto* jobs = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
        std::string line = std::to_string(count);
        for (DWORD i = 0; i < count; ++i)
            line += " " + std::to_string(jobs[i].JobId) + ":" + Narrow(jobs[i].pUserName) + ":" +
                    std::to_string(jobs[i].Status);
        std::printf("%s\n", line.c_str());
        ClosePrinter(h);
        return 0;
    }
    if (command == "setjob" && argc == 5) {
        HANDLE h = Open(argv[2]);
        BOOL ok = h && SetJobW(h, std::strtoul(argv[3], nullptr, 10), 0, nullptr, std::strtoul(argv[4], nullptr, 10));
        std::printf("%u\n", ok ? 0u : GetLastError());
        if (h) ClosePrinter(h);
        return 0;
    }
    if (command == "print" && argc == 4) {
        HANDLE h = Open(argv[2]);
        const DWORD job = StartPeerDocument(h);
        if (!job || !FinishPeerDocument(h, argv[3])) {
            std::printf("error %u\n", GetLastError());
            return 0;
        }
        std::printf("%u\n", job);
        ClosePrinter(h);
        return 0;
    }
    if (command == "setdata" && argc == 4) {
        std::u16string printer = Wide(argv[2]), name = Wide(argv[3]);
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        if (!OpenPrinterW(printer.data(), &h, &defaults)) {
            std::printf("%u\n", GetLastError());
            return 0;
        }
        DWORD one = 1;
        std::printf("%u\n", SetPrinterDataW(h, name.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4));
        ClosePrinter(h);
        return 0;
    }
    if (command == "leave" && argc == 5) {
        const std::string how = argv[4];
        HANDLE h = Open(argv[2]);
        std::u16string name = u"left document";
        DOC_INFO_1W doc{name.data(), nullptr, nullptr};
        DWORD job = 0, written = 0;
        auto start = [&] {
            job = h ? StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)) : 0;
            if (job) StartPagePrinter(h);
        };
        // A thread's connection to the service goes with the thread; its
        // job stays the process's.
        if (how == "thread")
            std::thread(start).join();
        else
            start();
        if (!job || !WritePrinter(h, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &written)) {
            std::printf("error %u\n", GetLastError());
            return 0;
        }
        std::printf("%u\n", job);
        std::fflush(stdout);
        if (how == "die") ::raise(SIGKILL);
        if (how == "thread") {
            EndPagePrinter(h);
            EndDocPrinter(h);
        }
        ClosePrinter(h);
        return 0;
    }
    if (command == "hold" && argc == 4) {
        HANDLE h = Open(argv[2]);
        const DWORD job = StartPeerDocument(h);
        DWORD written = 0;
        if (!job || !WritePrinter(h, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &written)) {
            std::printf("error %u\n", GetLastError());
            return 0;
        }
        std::printf("%u\n", job);
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            const std::string what(line, std::strcspn(line, "\r\n"));
            if (what == "end") {
                std::printf("%u\n", EndDocPrinter(h) ? 0u : GetLastError());
                std::fflush(stdout);
            } else if (what == "quit") {
                break;
            }
        }
        ClosePrinter(h);
        return 0;
    }
    if (command == "flood" && argc == 3) {
        const int n = std::atoi(argv[2]);
        const std::string path = plat::machine::Root() + "/run/spoolsv.sock";
        std::vector<int> kept;
        int answered = 0, refused = 0, other = 0;
        const auto frame = wire::Writer(wire::kWhoAmI, 1).Finish();
        for (int i = 0; i < n; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            uint8_t head[wire::kHeaderSize + 4];
            wire::FrameHeader h{};
            // A refused connection may be closed before the request is sent;
            // the service's word is there to read all the same.
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), false) ||
                ::recv(fd, head, sizeof head, MSG_WAITALL) != static_cast<ssize_t>(sizeof head) ||
                !wire::ParseHeader(head, h)) {
                ++other;
                if (fd >= 0) ::close(fd);
                continue;
            }
            wire::Reader r(head + wire::kHeaderSize, 4);
            const DWORD status = r.U32();
            if (h.type == (wire::kWhoAmI | wire::kReply) && status == 0) {
                ++answered;
                kept.push_back(fd);  // the rest of the answer stays unread
                continue;
            }
            if (h.type == wire::kClosing && h.id == 0 && status == RPC_S_SERVER_TOO_BUSY)
                ++refused;
            else
                ++other;
            ::close(fd);
        }
        std::printf("%d %d %d\n", answered, refused, other);
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        for (int fd : kept) ::close(fd);
        return 0;
    }
    if (command == "rawjob" && argc == 5) {
        const std::string op = argv[2];
        const DWORD job = std::strtoul(argv[4], nullptr, 10);
        const char data[] = "intruder";
        std::vector<uint8_t> frame;
        if (op == "write")
            frame = wire::Writer(wire::kWriteJob, 1).U32(job).Bytes(data, 8).Finish();
        else if (op == "page")
            frame = wire::Writer(wire::kAddJobPage, 1).U32(job).Finish();
        else if (op == "end")
            frame = wire::Writer(wire::kEndJob, 1).U32(job).Finish();
        else if (op == "abort")
            frame = wire::Writer(wire::kAbortJob, 1).U32(job).Finish();
        else if (op == "setjob")
            frame = wire::Writer(wire::kControlJob, 1)
                        .Str(Wide(argv[3]))
                        .U32(PRINTER_ALL_ACCESS)
                        .U32(job)
                        .U32(JOB_CONTROL_PAUSE)
                        .U8(0)
                        .Str(u"")
                        .U32(0)
                        .Bytes(nullptr, 0)  // no new settings
                        .Finish();
        else
            return 2;
        DWORD status = 0;
        std::vector<uint8_t> payload;
        if (!Raw(plat::machine::Root() + "/run/spoolsv.sock", frame, status, payload)) {
            std::printf("closed\n");
            return 0;
        }
        std::printf("%u\n", status);
        return 0;
    }
    if (command == "write" && argc == 3) {
        DWORD status = 0;
        std::vector<uint8_t> payload;
        const char data[] = "intruder";
        auto frame = wire::Writer(wire::kWriteJob, 1).U32(std::strtoul(argv[2], nullptr, 10)).Bytes(data, 8).Finish();
        if (!Raw(plat::machine::Root() + "/run/spoolsv.sock", frame, status, payload)) {
            std::printf("closed\n");
            return 0;
        }
        std::printf("%u\n", status);
        return 0;
    }
    return 2;
}
