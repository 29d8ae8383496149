// A simulated printer of the family: speaks the command-and-reply protocol
// behind a port (bytes in, bytes out), holds the status that the engine
// polls, takes pages, decodes their bands into page images and injects
// faults. Thread-safe. Time comes from the platform clock unless a test
// gives its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/bitmap1.h"
#include "printersim/protocol.h"
#include "streamcheck/stream_format.h"

namespace korv::printersim {

enum class Model { QmtA10, TarnelQmtC40, QmtA20, TarnelQmtB30 };

// The IEEE 1284 device ID the model answers with.
std::string DeviceIdFor(Model model);

struct Timing {
    uint32_t imageDelayMs = 200;    // from a page's last data to the start of its imaging
    uint32_t pageIntervalMs = 3000; // between the imaging of two pages
    uint32_t feedMs = 1000;         // imaging started to sheet fed
    uint32_t deliverMs = 1500;      // fed to delivered
    uint32_t cleaningMs = 10000;
    uint32_t otherHostPageMs = 3000;
};

// Paper in a source. Sizes in 300-dpi dots; codes in the printer's numbering.
struct PaperLoad {
    bool present = true;
    uint8_t printerCode = 2;  // A4
    uint16_t width = 2480;
    uint16_t height = 3508;
    bool sizeKnown = true;  // reported in the paper information
};

struct OtherHostJob {
    std::u16string machine, user, document;
    uint32_t totalPages = 1;
};

struct PrintedPage {
    uint32_t number = 0;      // 1-based, over the printer's life
    uint32_t jobPage = 0;     // counter D after its delivery
    streamcheck::PageSetupPacket setup{};
    uint64_t payloadBytes = 0;
    uint32_t linesDecoded = 0;
    imaging::Bitmap1 raster;  // bytes per line * 8 wide
    imaging::Bitmap1 OnPaper() const;
};

// One reply changed on its way out.
struct ReplyShape {
    int truncateTo = -1;   // send only this many bytes (length field unchanged)
    int lengthField = -1;  // write this length field
    uint32_t extraBytes = 0;  // append zero bytes (and count them in the length)
};

struct PrinterOptions {
    Model model = Model::QmtA20;
    uint32_t guard = kDefaultGuard;
    Timing timing;
    std::string pngDir;      // when set, every delivered page is written there
    bool keepImages = true;
    // Called with every delivered page, its raster still there, on the
    // thread that delivers it (a sink that writes pages out as they come).
    std::function<void(const PrintedPage&)> onDelivered;
    bool keepCommandLog = true;  // every packet code for CommandLog(); off for long runs
    bool keepPrintedPages = true;  // a record of every delivered page for PrintedPages(); off for long runs
    uint32_t bufferedPages = 2;         // complete pages waiting for imaging before page commands wait
    uint64_t bufferBytes = 8u << 20;    // their payload bytes before band data waits
    uint64_t realtimeThreshold = 0;     // 600-dpi pages with more payload fail imaging; 0 = never
    std::function<uint64_t()> now;      // milliseconds; default the platform clock
};

struct PrinterState {  // what a test may look at
    ExtStatusReply status{};
    bool reservedByHost = false;
    bool jobOpen = false;
    uint32_t pagesInPrinter = 0;
    uint32_t cleanings = 0;
    uint8_t detail[2] = {0, 0};
    uint16_t options = 0;
};

class Printer {
public:
    explicit Printer(PrinterOptions options = {});
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // The port side. Write takes packets in any pieces; false when a write
    // failure is injected (`written` then says how much was taken). Read
    // gives bytes of the pending reply, waiting up to `timeoutMs` of
    // platform time for one; 0 when none came.
    bool Write(const uint8_t* data, size_t size, size_t* written = nullptr);
    size_t Read(uint8_t* buffer, size_t size, uint32_t timeoutMs);  // INFINITE waits for ever
    std::string DeviceId() const;
    // A port reset: bytes of an unfinished packet and an unread reply are dropped.
    void ResetPort();

    // Conditions; each has its way back (false, or load paper again).
    void SetPaperJam(bool on);
    void SetCoverOpen(bool on);
    void SetCartridge(bool present);
    void LoadPaper(int source, const PaperLoad& paper);
    void SetPaperPresent(int source, bool present);
    // A user changing the paper of a source: it is empty at once, and
    // `paper` is in it from the moment the host has read an extended status
    // showing it empty (so a host that follows the status sees both).
    void ChangePaper(int source, const PaperLoad& paper);
    void SetServiceCall(bool on, uint16_t optionBits = 0);  // condition bit 1 and the option word
    void SetServiceFault(bool on);                           // fault byte bit 4
    void SetBusyForOtherHost(bool on);                       // another host holds the reservation
    void StartOtherHostJob(const OtherHostJob& job);         // runs its pages, then ends by itself
    void EndOtherHostJob();
    void SetRealtimeThreshold(uint64_t payloadBytes);
    // The fuser warming up: pages still come in and are counted as accepted
    // (counter A), none is imaged until it is warm again.
    void SetWarmingUp(bool on);
    void FailNextImaging();  // realtime fault on the next page imaged
    void DropJob();          // the printer drops the job (status bit 5) until the next start
    void SetDeviceIdOverride(std::optional<std::string> id);

    // Protocol faults for the next `times` replies or writes.
    void InjectStatus(uint16_t code, uint8_t status, uint32_t times = 1);  // 0 = any command
    void InjectReplyShape(uint16_t code, ReplyShape shape, uint32_t times = 1);
    void InjectReadTimeouts(uint32_t replies);                // replies withheld
    void InjectWriteFailures(uint32_t calls, size_t accept = 0);  // accept > 0: short write
    // Runs `action` once the `nth` packet of `code` (0 = any band data) has
    // been taken, after the write returns the printer's lock: a condition
    // raised at an exact point of a page.
    void AtPacket(uint16_t code, uint32_t nth, std::function<void()> action);

    PrinterState State();
    std::vector<PrintedPage> PrintedPages() const;
    std::vector<std::string> ProtocolNotes() const;  // what a careful engine never does
    std::vector<uint16_t> CommandLog() const;        // every packet code received

private:
    bool WriteLocked(const uint8_t* data, size_t size, size_t* written);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korv::printersim
