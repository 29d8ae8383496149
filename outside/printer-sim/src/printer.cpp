/*
 * Simulates a printer that a host drives with framed byte packets and polls for replies. Write
 * collects bytes, cuts them into packets and hands each one to Packet, which either builds a page
 * from page data or runs a command that leaves a reply for Read. No thread runs here: Advance
 * moves pages through acceptance, imaging, feeding and delivery by comparing the clock with due
 * times, and it runs when a packet arrives or a state-changing or State call is made. One mutex
 * guards everything in Impl. The host must reserve, start a job, send pages and keep reading the
 * extended status, because each page counter waits for its last step to be read.
 */
#include "printersim/printer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "plat/clock.h"
#include "win/sync.h"
#include "streamcheck/band_decoder.h"

namespace korv::printersim {

using streamcheck::BandDecoder;
using streamcheck::PageSetupPacket;

const CommandSpec* FindCommand(uint16_t code) {
    for (const CommandSpec& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

// The id repeats the model in two fields: QmtA10 gives
// "MFG:Velto;CMD:QMT;MDL:QMT-A10;CLS:PRINTER;DES:Velto QMT-A10;". The starting value of mdl covers
// a model outside the enum.
std::string DeviceIdFor(Model model) {
    const char* mdl = "QMT-A20";
    switch (model) {
    case Model::QmtA10: mdl = "QMT-A10"; break;
    case Model::TarnelQmtC40: mdl = "Tarnel QMT-C40"; break;
    case Model::QmtA20: mdl = "QMT-A20"; break;
    case Model::TarnelQmtB30: mdl = "Tarnel QMT-B30"; break;
    }
    return std::string("MFG:Velto;CMD:QMT;MDL:") + mdl + ";CLS:PRINTER;DES:Velto " + mdl + ";";
}

// Places the raster at the offset given in the page setup on a blank sheet of the full paper size,
// so margins show as they would on the real page.
imaging::Bitmap1 PrintedPage::OnPaper() const {
    imaging::Bitmap1 paper = imaging::Bitmap1::Blank(setup.paperWidth, setup.paperHeight);
    imaging::Blit(paper, raster, setup.left, setup.top);
    return paper;
}

namespace {

// Who has the reservation. Host is the peer that talks through Write and Read; Other is a
// simulated second host that exists only as state.
enum class Holder { None, Host, Other };

// One page from its setup packet until delivery. The flags are set in order: begun,
// rasterComplete, dataEnded, imaged, fed. A held page also needs released before it can be imaged.
struct Page {
    PageSetupPacket setup{};
    bool begun = false;
    bool rasterComplete = false;  // "@B" received: the page counts as accepted
    bool dataEnded = false;
    bool held = false;
    bool released = false;
    bool imaged = false;
    bool fed = false;
    // Set at the first decoding error. Later band data is still counted in payload but no longer
    // reaches the decoder.
    bool broken = false;
    // Start of the imaging delay: the time of the data end, or of the release if a held page was
    // released after its data had ended.
    uint64_t readyAt = 0;
    uint64_t imagedAt = 0;
    uint64_t fedAt = 0;
    // Band data bytes without the 4-byte packet headers, as compared with the announced size and
    // the realtime threshold.
    uint64_t payload = 0;
    imaging::Bitmap1 raster;
    std::unique_ptr<BandDecoder> decoder;
};

constexpr uint16_t kCondServiceCall = 1u << 1, kCondCleaning = 1u << 2, kCondDetail = 3u << 6,
                   kCondJam = 1u << 8, kCondNoPaper = 1u << 9, kCondNoCartridge = 1u << 13,
                   kCondCoverOpen = 1u << 14;

// Writes the low 16 bits in little-endian order, so 0x1234 is stored as 0x34, 0x12. The caller
// must make sure that at + 1 lies inside the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

}  // namespace

// Holds the whole printer state. Its methods do not lock: the public Printer methods take the
// mutex first and then call in.
struct Printer::Impl {
    explicit Impl(PrinterOptions o) : options(std::move(o)) {
        if (!options.now) options.now = [] { return plat::clock::NowMs(); };
        // Only source 0 starts out loaded. Source 1 is empty with no known size, and sources 2 to
        // 7 are absent.
        paper[0] = PaperLoad{};
        paper[1] = PaperLoad{};
        paper[1].present = false;
        paper[1].sizeKnown = false;
        paper[1].printerCode = 0;
        for (int i = 2; i < 8; ++i) paper[i].present = false;
    }

    PrinterOptions options;
    mutable std::mutex mutex;
    std::condition_variable replyReady;

    // Wire.
    std::vector<uint8_t> input;
    std::vector<uint8_t> reply;
    size_t replyRead = 0;
    std::vector<uint16_t> log;
    std::vector<std::string> notes;
    // Status byte of the last reply that was not an error. PagePacket judges the host by this byte
    // rather than by the current state, since the host can only obey what it was told. The start
    // value is the idle bit of StatusByte.
    uint8_t lastStatusShown = 0x40;

    // Injections.
    struct Injected {
        uint16_t code;
        uint8_t status;
        uint32_t times;
    };
    std::vector<Injected> injectedStatus;
    struct Shaped {
        uint16_t code;
        ReplyShape shape;
        uint32_t times;
    };
    std::vector<Shaped> shapes;
    uint32_t withheldReplies = 0;
    uint32_t writeFailures = 0;
    size_t writeAccept = 0;
    std::optional<std::string> deviceIdOverride;
    bool failNextImaging = false;
    // An action that fires when remaining reaches zero. Here code 0 stands for any band data
    // packet, not for any packet.
    struct Armed {
        uint16_t code;
        uint32_t remaining;
        std::function<void()> action;
    };
    std::vector<Armed> armed;
    std::vector<std::function<void()>> fired;  // run once the lock is given back

    // Conditions.
    PaperLoad paper[8];
    struct PaperChange {
        int source;
        PaperLoad paper;
    };
    std::optional<PaperChange> paperChange;  // loaded once the host has seen the source empty
    bool jam = false, coverOpen = false, noCartridge = false, serviceCall = false, serviceFault = false;
    uint16_t optionBits = 0;
    uint8_t faultBits = 0;  // realtime (0-3) and 6: acknowledged
    bool detailPending = false;
    uint8_t detail[2] = {0, 0};
    bool waitingForPaper = false;
    bool warmingUp = false;
    uint64_t warmedAt = 0;  // imaging starts no earlier than the end of the last warm-up
    // End time of a running cleaning; zero means that none is running.
    uint64_t cleaningUntil = 0;
    uint32_t cleanings = 0;

    // Host and jobs.
    Holder holder = Holder::None;
    bool otherWantsReservation = false;
    bool prepared = false;
    bool jobOpen = false;
    bool jobDropped = false;
    // Pages accepted, imaged, fed and delivered, counted from the delivered count given at job
    // start, with a >= b >= c >= d. As the front of pages is page d + 1, a counter minus d is the
    // index of the next page to take that step.
    uint32_t a = 0, b = 0, c = 0, d = 0;
    // Counter values in the last extended status that went out intact. A counter steps only while
    // it equals its entry here: with a = 3 and seen[0] = 3 it may go to 4, then stays until the
    // host has read 4.
    uint32_t seen[4] = {0, 0, 0, 0};
    uint64_t lastImagingAt = 0;
    bool imagedBefore = false;
    std::deque<Page> pages;  // front = page d + 1
    // Page whose data is coming in, always the back of pages. Adding or removing at the ends of a
    // deque leaves pointers to other elements valid, but this one must be cleared whenever its own
    // page is removed.
    Page* receiving = nullptr;
    // While set, page packets are swallowed without a note until the next page setup.
    bool ignoringPage = false;
    std::vector<uint8_t> hostJobInfo;  // raw names and counts as the host sent them
    uint32_t hostJobTotal = 0;
    std::optional<OtherHostJob> other;
    bool otherActive = false;
    uint32_t otherPrinted = 0, otherSeen = 0;
    uint64_t otherLastAt = 0;
    // Last extended status sent intact, which kGetStatus compares with the present one.
    std::vector<uint8_t> lastExt;

    std::vector<PrintedPage> printed;
    uint32_t delivered = 0;  // pages over the printer's life, kept or not

    uint64_t Now() const { return options.now(); }
    void Note(std::string s) { notes.push_back(std::move(s)); }
    // Conditions that stop all page movement in Advance until they are cleared or acknowledged. An
    // empty paper source is not among them; it only keeps the next page from being imaged.
    bool Interrupted() const { return jam || coverOpen || noCartridge || serviceCall || serviceFault || faultBits || detailPending; }
    // Pages that are merely received do not count as work; a page counts from imaging until its
    // delivery.
    bool Working() const {
        if (cleaningUntil) return true;
        for (const Page& p : pages)
            if (p.imaged) return true;
        return otherActive;
    }

    // Drops every page not delivered: the host sends them again from the
    // delivered count at the next start.
    void DropPages(bool keepImaged) {
        while (!pages.empty() && !(keepImaged && pages.back().imaged)) pages.pop_back();
        // The rest of a page that was coming in may still be on the wire.
        ignoringPage = ignoringPage || receiving != nullptr;
        receiving = nullptr;
        jobDropped = true;
    }

    // Carries out every step that has fallen due by now. Callers run it before they look at the
    // state, so that a late poll sees what happened in between, and again after a change that may
    // set things moving.
    void Advance() {
        uint64_t now = Now();
        if (cleaningUntil && now >= cleaningUntil) cleaningUntil = 0;
        if (otherActive) {
            // The other host's job prints one page per otherHostPageMs, and its next page waits
            // until the count has been shown to the host.
            if (otherPrinted < other->totalPages && otherPrinted == otherSeen &&
                now >= otherLastAt + options.timing.otherHostPageMs) {
                ++otherPrinted;
                otherLastAt = now;
            }
            // The job ends only after its final count was read, so the host gets to see the last
            // page before the job disappears.
            if (otherPrinted >= other->totalPages && otherSeen == otherPrinted) {
                otherActive = false;
                other.reset();
                if (holder == Holder::Other && !otherWantsReservation) holder = Holder::None;
            }
        }
        // A reservation wanted by the other host while this host held the printer takes effect as
        // soon as it is free.
        if (otherWantsReservation && holder == Holder::None) holder = Holder::Other;
        if (Interrupted()) return;
        // One step can make the next one possible, so the loop repeats until a round changes
        // nothing. After a long gap between polls a page can be imaged, fed and delivered in a
        // single call, each counter moving by one.
        for (bool changed = true; changed;) {
            changed = false;
            // A counts a page whose raster is complete.
            size_t ia = a - d;
            if (ia < pages.size() && pages[ia].rasterComplete && a == seen[0]) {
                ++a;
                changed = true;
            }
            // B: imaging starts when the page is all there, released and has
            // paper, the printer is warm, and no other host's job is printing
            // (one job at a time). A reply has shown the page accepted first:
            // a real page's mechanics take longer than the host's poll, so no
            // reply shows a page accepted and imaged at once.
            size_t ib = b - d;
            waitingForPaper = false;
            if (!warmingUp && !otherActive && ib < pages.size() && ib < seen[0] - d && b == seen[1]) {
                Page& p = pages[ib];
                const PaperLoad& load = paper[p.setup.source & 7];
                // The latest of three limits. If imageDelayMs were 500 and pageIntervalMs 3000, a
                // page ready at 2000 after an imaging at 1000 would give max(2500, 4000, 0) =
                // 4000. Limits that do not apply yet count as 0.
                uint64_t at = std::max({p.readyAt + options.timing.imageDelayMs,
                                        imagedBefore ? lastImagingAt + options.timing.pageIntervalMs : 0,
                                        warmedAt ? warmedAt + options.timing.imageDelayMs : 0});
                if (p.dataEnded && (!p.held || p.released)) {
                    if (!load.present) {
                        waitingForPaper = true;
                    } else if (now >= at) {
                        // Unless bit 0 of printerFlags turns the check off, the loaded paper must
                        // have the code the page asks for. A mismatch drops every page and stops
                        // printing until the host acknowledges the detail.
                        if (!(p.setup.printerFlags & 1) && p.setup.printerPaperCode != load.printerCode) {
                            detailPending = true;
                            detail[1] |= 1u << 2;
                            DropPages(false);
                            return;
                        }
                        ++b;
                        p.imaged = true;
                        // Records the time the step was due, not the time of the poll, so slow
                        // polling does not push back feeding and the following pages.
                        p.imagedAt = at;
                        lastImagingAt = at;
                        imagedBefore = true;
                        // A zero threshold turns this check off. The page has already been counted
                        // in b when the fault is raised, but it is dropped and so never reaches d.
                        bool tooMuch = p.setup.resolution == streamcheck::kResolution600 &&
                                       options.realtimeThreshold && p.payload > options.realtimeThreshold;
                        if (tooMuch || failNextImaging) {
                            failNextImaging = false;
                            faultBits |= 0x01;
                            DropPages(false);
                            return;
                        }
                        changed = true;
                    }
                }
            }
            size_t ic = c - d;
            if (ic < pages.size() && pages[ic].imaged && c == seen[2] &&
                now >= pages[ic].imagedAt + options.timing.feedMs) {
                ++c;
                pages[ic].fed = true;
                pages[ic].fedAt = pages[ic].imagedAt + options.timing.feedMs;
                changed = true;
            }
            if (!pages.empty() && pages.front().fed && d == seen[3] &&
                now >= pages.front().fedAt + options.timing.deliverMs) {
                // Counted before Deliver because Deliver takes d as the page's number in the job.
                ++d;
                Deliver(pages.front());
                if (receiving == &pages.front()) receiving = nullptr;
                pages.pop_front();
                changed = true;
            }
        }
    }

    // Decides whether rasters are allocated at all. It is asked at page setup, at data begin and
    // at delivery, and must answer the same each time, so the options it reads must not change
    // while pages are in the printer.
    bool WantsImages() const { return options.keepImages || !options.pngDir.empty() || options.onDelivered; }

    // Turns a finished page into its record and passes it to the PNG writer, the callback and the
    // list, in that order, because the raster may be discarded and the record moved away
    // afterwards.
    void Deliver(Page& p) {
        PrintedPage out;
        out.number = ++delivered;
        out.jobPage = d;
        out.setup = p.setup;
        out.payloadBytes = p.payload;
        out.linesDecoded = p.decoder ? p.decoder->LinesDone() : 0;
        if (WantsImages()) out.raster = std::move(p.raster);
        if (!options.pngDir.empty()) {
            char name[32];
            // The number counts over the printer's life, so a later job does not overwrite earlier
            // files. Page 7 becomes "/page-007.png".
            std::snprintf(name, sizeof name, "/page-%03u.png", out.number);
            std::string error;
            if (!imaging::WritePng(out.OnPaper(), options.pngDir + name, &error)) Note(error);
        }
        // Runs with the mutex held, so the callback must not call back into this Printer; the
        // mutex is not recursive.
        if (options.onDelivered) options.onDelivered(out);
        if (!options.keepImages) out.raster = {};
        if (options.keepPrintedPages) printed.push_back(std::move(out));
    }

    // Bits 2 and 3 ask the host to hold back page commands and band data, bit 4 reports a stop or
    // cleaning, bit 5 a dropped job and bit 6 an idle printer. Bit 7 stays clear, since Transmit
    // takes it as the sign of an error.
    uint8_t StatusByte() const {
        uint8_t s = 0;
        uint32_t waiting = 0;
        uint64_t bytes = 0;
        for (const Page& p : pages) {
            // Only pages that are completely received and not yet imaged fill the buffer; with
            // bufferedPages at 2, the second such page sets bit 2.
            if (p.dataEnded && !p.imaged) {
                ++waiting;
                bytes += p.payload;
            }
        }
        if (waiting >= options.bufferedPages) s |= 1u << 2;
        if (bytes >= options.bufferBytes) s |= 1u << 3;
        if (cleaningUntil || jam || coverOpen || noCartridge || serviceCall || serviceFault) s |= 1u << 4;
        if (jobDropped) s |= 1u << 5;
        if (!jobOpen && pages.empty() && !otherActive) s |= 1u << 6;
        return s;
    }

    ExtStatusReply Status() const {
        ExtStatusReply r{};
        r.code = kGetExtStatus;
        r.length = sizeof r;
        r.status = StatusByte();
        if (holder == Holder::Other || otherActive) r.state |= 1u << 1;
        if (!pages.empty() || otherActive) r.state |= 1u << 2;
        if (Working()) r.state |= 1u << 7;
        // The service fault is kept apart from faultBits, so acknowledging faults does not clear
        // it.
        r.fault = static_cast<uint8_t>(faultBits | (serviceFault ? 0x10 : 0));
        // Source 0 is the highest bit: sources 0 and 1 loaded give 0xC0.
        for (int n = 0; n < 8; ++n)
            if (paper[n].present) r.paper |= static_cast<uint8_t>(0x80 >> n);
        uint16_t cond = 0;
        if (serviceCall) cond |= kCondServiceCall;
        if (cleaningUntil) cond |= kCondCleaning;
        if (detailPending) cond |= kCondDetail;
        if (jam) cond |= kCondJam;
        if (waitingForPaper) cond |= kCondNoPaper;
        if (noCartridge) cond |= kCondNoCartridge;
        if (coverOpen) cond |= kCondCoverOpen;
        r.condition = cond;
        if (otherActive) {
            // While the other host's job runs, all four counters show its page count and this
            // host's own counters are hidden.
            r.counterA = r.counterB = r.counterC = r.counterD = static_cast<uint16_t>(otherPrinted);
        } else {
            // The wire has 16 bits for a counter, so 65536 is sent as 0 while the internal value
            // goes on.
            r.counterA = static_cast<uint16_t>(a);
            r.counterB = static_cast<uint16_t>(b);
            r.counterC = static_cast<uint16_t>(c);
            r.counterD = static_cast<uint16_t>(d);
        }
        return r;
    }

    // Starts a zero-filled reply with the code in bytes 0-1, the total length in bytes 2-3 and the
    // status in byte 4. Data of the longer replies begins at byte 6.
    std::vector<uint8_t> Reply(uint16_t code, size_t length) {
        std::vector<uint8_t> r(length, 0);
        Put16(r, 0, code);
        Put16(r, 2, static_cast<uint32_t>(length));
        r[4] = StatusByte();
        return r;
    }
    std::vector<uint8_t> Error(uint16_t code, uint8_t status) {
        std::vector<uint8_t> r = Reply(code, 6);
        r[4] = status;
        return r;
    }

    void Send(uint16_t code, std::vector<uint8_t> r) { Transmit(code, std::move(r)); }

    // Sends a reply; true when it goes out whole, as built.
    bool Transmit(uint16_t code, std::vector<uint8_t> r) {
        bool intact = true;
        // The first matching entry is used and the loop is left at once, which also matters
        // because erase invalidates the iterator.
        for (auto it = injectedStatus.begin(); it != injectedStatus.end(); ++it) {
            if (it->code != code && it->code != 0) continue;
            intact = false;
            // An error reply has no data, so it is cut to the six-byte header and its length field
            // follows.
            if (it->status & 0x80) r.resize(6), Put16(r, 2, 6);
            r[4] = it->status;
            if (--it->times == 0) injectedStatus.erase(it);
            break;
        }
        // Error codes are kept out, because their bits do not have the meaning that PagePacket
        // tests for.
        if (!(r[4] & 0x80)) lastStatusShown = r[4];
        for (auto it = shapes.begin(); it != shapes.end(); ++it) {
            if (it->code != code && it->code != 0) continue;
            const ReplyShape& s = it->shape;
            intact = false;
            // The order matters: added bytes correct the length field, then an explicit length
            // replaces it, and truncation leaves it alone. A 6-byte reply with 2 extra bytes, cut
            // to 5, still announces 8.
            if (s.extraBytes) {
                r.resize(r.size() + s.extraBytes, 0);
                Put16(r, 2, static_cast<uint32_t>(r.size()));
            }
            if (s.lengthField >= 0) Put16(r, 2, static_cast<uint32_t>(s.lengthField));
            if (s.truncateTo >= 0 && static_cast<size_t>(s.truncateTo) < r.size()) r.resize(static_cast<size_t>(s.truncateTo));
            if (--it->times == 0) shapes.erase(it);
            break;
        }
        // The old reply was cleared before the command ran, so a reader now finds nothing and runs
        // into its timeout.
        if (withheldReplies) {
            --withheldReplies;
            return false;
        }
        reply = std::move(r);
        replyRead = 0;
        replyReady.notify_all();
        return intact;
    }

    void Packet(const uint8_t* p, uint16_t length);
    void Command(uint16_t code, const uint8_t* p, uint16_t length);
    void PagePacket(uint16_t code, const uint8_t* p, uint16_t length);
};

// Handles one complete packet of at least 4 bytes, as framed by WriteLocked.
void Printer::Impl::Packet(const uint8_t* p, uint16_t length) {
    uint16_t code = static_cast<uint16_t>(p[0] | p[1] << 8);
    if (options.keepCommandLog) log.push_back(code);
    for (auto it = armed.begin(); it != armed.end();) {
        // The countdown is reached only when the code matches, so other packets do not use it up.
        // The action is moved out, as it must wait until the mutex is free.
        if ((it->code == code || (it->code == 0 && IsBandData(code))) && --it->remaining == 0) {
            fired.push_back(std::move(it->action));
            it = armed.erase(it);
        } else {
            ++it;
        }
    }
    Advance();
    // Page packets get no reply, so an unread reply from an earlier command stays readable.
    if (code == kPageSetup || code == kPageDataBegin || code == kPageDataEnd || IsBandData(code)) {
        PagePacket(code, p, length);
        return;
    }
    // A new command drops what is left unread of the last reply.
    reply.clear();
    replyRead = 0;
    Command(code, p, length);
}

void Printer::Impl::Command(uint16_t code, const uint8_t* p, uint16_t length) {
    const CommandSpec* spec = FindCommand(code);
    if (!spec) {
        Note("unknown command " + Hex(code));
        return Send(code, Error(code, kStatusBadRequest));
    }
    // A zero request size in the table marks a command of variable length, which has to check its
    // length itself.
    if (spec->request && length != spec->request) {
        Note(std::string(spec->name) + " of " + std::to_string(length) + " bytes");
        return Send(code, Error(code, kStatusBadRequest));
    }
    auto needHost = [&] { return holder == Holder::Host; };
    auto guardOk = [&] {
        StartRequest r;
        // Copied out because the packet may start at any byte of the input buffer and need not be
        // aligned for the struct.
        std::memcpy(&r, p, sizeof r);
        return r.guard == options.guard;
    };
    switch (code) {
    case kGetExtStatus: {
        ExtStatusReply s = Status();
        std::vector<uint8_t> r(sizeof s);
        std::memcpy(r.data(), &s, sizeof s);
        // A counter steps again only once the host has read it: a reply
        // cut or lost on the way shows the host nothing.
        if (!Transmit(code, r)) return;
        lastExt = r;
        seen[0] = a, seen[1] = b, seen[2] = c, seen[3] = d;
        if (otherActive) otherSeen = otherPrinted;
        // Done after the reply was built, so this read shows the source as empty and the next one
        // shows the new paper.
        if (paperChange) {
            paper[paperChange->source] = paperChange->paper;
            paperChange.reset();
        }
        return;
    }
    case kGetStatus: {
        ExtStatusReply s = Status();
        std::vector<uint8_t> now(sizeof s);
        std::memcpy(now.data(), &s, sizeof s);
        std::vector<uint8_t> r = Reply(code, 6);
        // The first six bytes are left out of the comparison, so a different status byte alone
        // does not count as a change.
        bool changed = lastExt.empty() || !std::equal(now.begin() + 6, now.end(), lastExt.begin() + 6);
        // Counter steps wait for an extended read; say so.
        if (a != seen[0] || b != seen[1] || c != seen[2] || d != seen[3]) changed = true;
        r[5] = changed ? 1 : 0;
        return Send(code, r);
    }
    case kGetPaperInfo: {
        std::vector<uint8_t> r = Reply(code, kPaperInfoReply);
        for (int n = 0; n < 8; ++n) {
            PaperInfoEntry e{};
            const PaperLoad& l = paper[n];
            // Only the first two sources are described; the other entries stay all zero. Size and
            // paper code are filled in only for a loaded source of known size.
            if (n < 2) {
                e.flags = 0x40;
                e.sourceId = static_cast<uint8_t>(n);
                if (l.sizeKnown && l.present) {
                    e.flags |= 0x30;
                    e.printerPaperCode = l.printerCode;
                    e.width = l.width;
                    e.height = l.height;
                }
            }
            std::memcpy(r.data() + 6 + n * sizeof e, &e, sizeof e);
        }
        return Send(code, r);
    }
    case kGetDeviceId: {
        std::string id = deviceIdOverride.value_or(DeviceIdFor(options.model));
        id.resize(std::min<size_t>(id.size(), 256));
        std::vector<uint8_t> r = Reply(code, 6 + id.size());
        std::memcpy(r.data() + 6, id.data(), id.size());
        return Send(code, r);
    }
    case kGetPrinterInfo: {
        std::vector<uint8_t> r = Reply(code, 20);
        r[6] = static_cast<uint8_t>(static_cast<int>(options.model) + 1);
        std::memcpy(r.data() + 8, "SIM 1.00", 8);
        return Send(code, r);
    }
    case kReserve:
        if (holder == Holder::Other) return Send(code, Error(code, kStatusBusyOtherHost));
        holder = Holder::Host;
        return Send(code, Reply(code, 6));
    case kRelease:
        // Gives up the reservation and the job but leaves pages already received in the printer.
        // Advance then lets a waiting other host take over before the reply is built. From a host
        // that holds nothing this changes nothing.
        if (holder == Holder::Host) {
            holder = Holder::None;
            jobOpen = false;
            jobDropped = false;
            prepared = false;
            hostJobInfo.clear();
            hostJobTotal = 0;
            Advance();
        }
        return Send(code, Reply(code, 6));
    case kGetErrorDetail: {
        std::vector<uint8_t> r = Reply(code, 8);
        r[6] = detail[0];
        r[7] = detail[1];
        return Send(code, r);
    }
    case kGetOptions: {
        std::vector<uint8_t> r = Reply(code, 8);
        Put16(r, 6, optionBits);
        return Send(code, r);
    }
    case kAckFault:
        if (!needHost()) return Send(code, Error(code, kStatusNotReserved));
        // Clears bits 0 to 3 and bit 6, so a fault of 0x01 from imaging goes back to 0 and Advance
        // may run pages again.
        faultBits &= static_cast<uint8_t>(~0x4F);
        return Send(code, Reply(code, 6));
    case kAckDetail:
        if (!needHost()) return Send(code, Error(code, kStatusNotReserved));
        detailPending = false;
        detail[0] = detail[1] = 0;
        return Send(code, Reply(code, 6));
    case kPrepareJob:
    case kStartJob:
    case kStartSpecial: {
        // The order of the checks decides which error is reported: a wrong guard first, then the
        // missing reservation, the service state and finally work in progress.
        if (code != kPrepareJob && !guardOk()) {
            Note(std::string(spec->name) + " with a wrong guard value");
            return Send(code, Error(code, kStatusBadRequest));
        }
        if (!needHost()) return Send(code, Error(code, holder == Holder::Other ? kStatusBusyOtherHost : kStatusNotReserved));
        if (serviceCall || serviceFault) return Send(code, Error(code, kStatusServiceCall));
        if (Working()) return Send(code, Error(code, kStatusEngaged));
        if (code == kPrepareJob) {
            prepared = true;
            return Send(code, Reply(code, 6));
        }
        if (code == kStartSpecial) {
            if (!paper[0].present) return Send(code, Error(code, kStatusEngaged));
            // Three zero bytes select cleaning. Other values are acknowledged without any effect.
            if (p[8] == 0 && p[9] == 0 && p[10] == 0) {
                cleaningUntil = Now() + options.timing.cleaningMs;
                ++cleanings;
            }
            return Send(code, Reply(code, 6));
        }
        if (!prepared) Note("PCMD_START_JOB without PCMD_PREPARE_JOB");
        // The host names how many pages it already has. With 2, all counters and seen values start
        // at 2 and the next page sent is page 3, which is how a dropped job is resumed.
        uint32_t delivered = static_cast<uint32_t>(p[8] | p[9] << 8);
        pages.clear();
        receiving = nullptr;
        ignoringPage = false;
        a = b = c = d = delivered;
        for (uint32_t& s : seen) s = delivered;
        jobOpen = true;
        jobDropped = false;
        prepared = false;
        // The page interval of an earlier job must not delay the first page of this one.
        imagedBefore = false;
        return Send(code, Reply(code, 6));
    }
    case kStop:
        // Pages already imaged stay and are still delivered; everything behind them is dropped.
        if (jobOpen) DropPages(true);
        return Send(code, Reply(code, 6));
    case kReleasePage: {
        // Releases the oldest page that is still held. If its data has ended, the imaging delay
        // starts now; otherwise it starts at the data end.
        for (Page& pg : pages) {
            if (pg.held && !pg.released) {
                pg.released = true;
                if (pg.dataEnded) pg.readyAt = Now();
                return Send(code, Reply(code, 6));
            }
        }
        Note("PCMD_RELEASE_PAGE without a held page");
        return Send(code, Reply(code, 6));
    }
    case kJobInfo: {
        JobInfoHead h{};
        if (length >= sizeof h) std::memcpy(&h, p, sizeof h);
        // The limits are in bytes, and the packet must be exactly as long as the head and the
        // three names together.
        bool ok = length >= sizeof h && h.machineBytes <= 30 && h.userBytes <= 40 && h.documentBytes <= 256 &&
                  length == sizeof h + h.machineBytes + h.userBytes + h.documentBytes;
        if (!ok) {
            Note("malformed PCMD_JOB_INFO");
            return Send(code, Error(code, kStatusBadRequest));
        }
        // Kept in the layout of the reply, so kGetJobInfo can copy it back to byte 12 unchanged.
        hostJobInfo.assign(p + 12, p + length);  // the three lengths, the pad and the names
        hostJobTotal = h.totalPages;
        return Send(code, Reply(code, 6));
    }
    case kGetJobInfo: {
        std::vector<uint8_t> r = Reply(code, kJobInfoReply);
        if (otherActive) {
            const OtherHostJob& j = *other;
            std::vector<uint8_t> names;
            auto add = [&](const std::u16string& s, size_t limit) {
                // Limits the name in bytes and keeps whole 16-bit units: 20 characters with a
                // limit of 30 give 30 bytes, or 15 characters.
                size_t n = std::min(s.size() * 2, limit) & ~size_t(1);
                for (size_t i = 0; i < n / 2; ++i) {
                    names.push_back(static_cast<uint8_t>(s[i]));
                    names.push_back(static_cast<uint8_t>(s[i] >> 8));
                }
                return n;
            };
            size_t m = add(j.machine, 30), u = add(j.user, 40), dl = add(j.document, 256);
            std::memcpy(r.data() + 8, &j.totalPages, 4);
            Put16(r, 12, static_cast<uint32_t>(m));
            Put16(r, 14, static_cast<uint32_t>(u));
            Put16(r, 16, static_cast<uint32_t>(dl));
            // The names can take 30 + 40 + 256 = 326 bytes from byte 20 on, so kJobInfoReply must
            // be at least 346.
            std::memcpy(r.data() + 20, names.data(), names.size());
        } else if (jobOpen && !hostJobInfo.empty()) {
            std::memcpy(r.data() + 8, &hostJobTotal, 4);
            std::memcpy(r.data() + 12, hostJobInfo.data(), std::min<size_t>(hostJobInfo.size(), r.size() - 12));
        }
        return Send(code, r);
    }
    }
}

// Builds pages from setup, data begin, band data and data end. Nothing is answered, so mistakes by
// the host only show up as notes.
void Printer::Impl::PagePacket(uint16_t code, const uint8_t* p, uint16_t length) {
    uint8_t shown = lastStatusShown;
    if (code == kPageSetup) {
        if (receiving) {
            // A page that never ended would hold up every page behind it.
            Note("page setup before the data end of the page before");
            pages.pop_back();
        }
        receiving = nullptr;
        // Set before the checks so that each early return also swallows the rest of the refused
        // page; cleared once the page is accepted.
        ignoringPage = true;
        if (holder != Holder::Host || !jobOpen) {
            Note("page data without a started job");
            return;
        }
        if (jobDropped) {
            // Data already on its way when the job dropped is ignored
            // quietly; data sent after a reply showed the drop is careless.
            if (shown & 0x30) Note("page data after a status showed the job dropped");
            return;
        }
        if (shown & (1u << 2)) Note("page setup sent while page commands must wait");
        PageSetupPacket s{};
        if (length != sizeof s) {
            Note("page setup of " + std::to_string(length) + " bytes");
            return;
        }
        std::memcpy(&s, p, sizeof s);
        // Lines must be whole 4-byte groups and the raster at most 64 MiB. The product is formed
        // in 64 bits so that large values cannot wrap past the limit.
        if (s.bytesPerLine == 0 || s.bytesPerLine % 4 || s.lines == 0 ||
            uint64_t(s.bytesPerLine) * s.lines > (64u << 20) ||
            (s.resolution != 0 && s.resolution != streamcheck::kResolution600)) {
            Note("page setup with an unusable raster");
            return;
        }
        Page page;
        page.setup = s;
        page.held = s.hold == 1;
        // The page's image only when someone takes it: a long run's pages
        // are decoded (and checked) line by line and leave nothing behind.
        if (WantsImages()) page.raster = imaging::Bitmap1::Blank(s.bytesPerLine * 8u, s.lines, s.bytesPerLine);
        pages.push_back(std::move(page));
        // Taken after the page has moved into the deque, where it stays in place until it is
        // removed.
        receiving = &pages.back();
        ignoringPage = false;
        return;
    }
    if (ignoringPage || !receiving) {
        if (!ignoringPage)
            Note(std::string("page packet ") + Hex(code) +
                 (jobDropped && (shown & 0x30) ? " after a status showed the job dropped" : " outside a page"));
        return;
    }
    Page& pg = *receiving;
    if (code == kPageDataBegin) {
        if (pg.begun) Note("second page data begin");
        pg.begun = true;
        // The decoder may keep a pointer to the raster, so it is created only now that the page
        // has its final place. A second data begin starts decoding afresh.
        pg.decoder = std::make_unique<BandDecoder>(pg.setup.bytesPerLine, pg.setup.lines,
                                                   WantsImages() ? &pg.raster : nullptr);
        return;
    }
    if (IsBandData(code)) {
        if (shown & (1u << 3)) Note("band data sent while band data must wait");
        // Without a data begin there is no decoder, so this check also guards the calls below.
        if (!pg.begun || pg.rasterComplete) {
            Note("band data outside the page data");
            return;
        }
        // The framing ensures a length of at least 4, so the subtraction cannot wrap.
        pg.payload += length - 4u;
        if (!pg.broken && !pg.decoder->Feed(p + 4, length - 4u)) {
            pg.broken = true;
            Note("band data of page " + std::to_string(d + pages.size()) + ": " + pg.decoder->Error());
        }
        if (pg.decoder->Ended()) {
            pg.rasterComplete = true;
            if (pg.decoder->LinesDone() != pg.setup.lines)
                Note("page of " + std::to_string(pg.decoder->LinesDone()) + " lines, " +
                     std::to_string(pg.setup.lines) + " announced");
        }
        return;
    }
    // Data end.
    if (shown & (1u << 2)) Note("page data end sent while page commands must wait");
    if (!pg.rasterComplete) {
        Note("page data ends without the end-of-page code");
        // Completed anyway; otherwise the page would never be accepted and would block the pages
        // behind it.
        pg.rasterComplete = true;
    }
    // The announced size is in units of 32 KiB, rounded down: 100000 payload bytes must be
    // announced as 3.
    if (pg.setup.dataSize32K != pg.payload / 32768)
        Note("data size " + std::to_string(pg.setup.dataSize32K) + " for " + std::to_string(pg.payload) +
             " payload bytes");
    pg.dataEnded = true;
    pg.readyAt = Now();
    receiving = nullptr;
    ignoringPage = true;
}

Printer::Printer(PrinterOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Printer::~Printer() = default;

// Actions armed with AtPacket run after the mutex is released, so they may call other Printer
// methods. They run once all packets completed by this write have been handled.
bool Printer::Write(const uint8_t* data, size_t size, size_t* written) {
    std::vector<std::function<void()>> fired;
    {
        std::lock_guard lock(impl_->mutex);
        if (!WriteLocked(data, size, written)) return false;
        fired.swap(impl_->fired);
    }
    for (auto& action : fired) action();
    return true;
}

bool Printer::WriteLocked(const uint8_t* data, size_t size, size_t* written) {
    Impl& m = *impl_;
    size_t take = size;
    bool ok = true;
    // An injected failure accepts at most writeAccept bytes. With 40 allowed, a write of 100
    // succeeds with 40 written; with 0 allowed it fails and takes nothing.
    if (m.writeFailures) {
        --m.writeFailures;
        take = std::min(size, m.writeAccept);
        ok = take > 0;
    }
    if (written) *written = ok ? take : 0;
    if (!ok) return false;
    m.input.insert(m.input.end(), data, data + take);
    size_t pos = 0;
    while (m.input.size() - pos >= 4) {
        uint16_t length = static_cast<uint16_t>(m.input[pos + 2] | m.input[pos + 3] << 8);
        // A length below the header size would not move pos forward, so the framing is lost and
        // everything buffered is thrown away.
        if (length < 4) {
            m.Note("unframed bytes: packet length " + std::to_string(length));
            pos = m.input.size();
            break;
        }
        // The rest of the packet is still to come; its first bytes stay in input for the next
        // write.
        if (m.input.size() - pos < length) break;
        m.Packet(m.input.data() + pos, length);
        pos += length;
    }
    // Erased only after the loop, because Packet works on pointers into this buffer.
    m.input.erase(m.input.begin(), m.input.begin() + static_cast<long>(pos));
    return true;
}

// Waits for unread reply bytes and returns as many as fit, so a reply can be read in pieces. On a
// timeout it returns 0. The mutex is free during the wait, so another thread can write the
// command.
size_t Printer::Read(uint8_t* buffer, size_t size, uint32_t timeoutMs) {
    std::unique_lock lock(impl_->mutex);
    Impl& m = *impl_;
    auto ready = [&] { return m.replyRead < m.reply.size(); };
    if (timeoutMs == INFINITE) {
        m.replyReady.wait(lock, ready);
    } else {
        m.replyReady.wait_until(lock, plat::clock::Deadline(timeoutMs), ready);
    }
    size_t n = std::min(size, m.reply.size() - m.replyRead);
    if (n) std::memcpy(buffer, m.reply.data() + m.replyRead, n);
    m.replyRead += n;
    return n;
}

// Clears only the two wire buffers; reservation, job, pages and counters are kept.
void Printer::ResetPort() {
    std::lock_guard lock(impl_->mutex);
    impl_->input.clear();
    impl_->reply.clear();
    impl_->replyRead = 0;
}

std::string Printer::DeviceId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->deviceIdOverride.value_or(DeviceIdFor(impl_->options.model));
}

// The first Advance settles what was due under the old conditions, the second applies the new
// ones. A comma in body must stand inside parentheses, or the preprocessor splits the argument.
#define KORV_LOCKED(body)                     \
    std::lock_guard lock(impl_->mutex);       \
    Impl& m = *impl_;                         \
    m.Advance();                              \
    body;                                     \
    m.Advance();

void Printer::SetPaperJam(bool on) {
    // Pages are dropped only when the condition begins, so repeating the call does not drop
    // anything again. The other interrupting setters follow the same pattern.
    KORV_LOCKED(if (on && !m.jam) m.DropPages(false); m.jam = on)
}
void Printer::SetCoverOpen(bool on) {
    KORV_LOCKED(if (on && !m.coverOpen) m.DropPages(false); m.coverOpen = on)
}
void Printer::SetCartridge(bool present) {
    KORV_LOCKED(if (!present && !m.noCartridge) m.DropPages(false); m.noCartridge = !present)
}
void Printer::LoadPaper(int source, const PaperLoad& paper) { KORV_LOCKED(m.paper[source & 7] = paper) }
void Printer::SetPaperPresent(int source, bool present) { KORV_LOCKED(m.paper[source & 7].present = present) }
// Empties the source now and keeps the new paper until an extended status has gone out intact. A
// second call before that replaces the waiting change.
void Printer::ChangePaper(int source, const PaperLoad& paper) {
    KORV_LOCKED(m.paper[source & 7].present = false; m.paperChange.emplace(); m.paperChange->source = source & 7;
                m.paperChange->paper = paper)
}
void Printer::SetServiceCall(bool on, uint16_t optionBits) {
    KORV_LOCKED(if (on && !m.serviceCall) m.DropPages(false); m.serviceCall = on; m.optionBits = on ? optionBits : 0)
}
void Printer::SetServiceFault(bool on) {
    KORV_LOCKED(if (on && !m.serviceFault) m.DropPages(false); m.serviceFault = on)
}
void Printer::SetBusyForOtherHost(bool on) {
    // Switching on while this host holds the printer takes effect after its release. Switching off
    // leaves the reservation in place while the other host's job is running.
    KORV_LOCKED(m.otherWantsReservation = on; if (!on && m.holder == Holder::Other && !m.otherActive) m.holder = Holder::None)
}
void Printer::StartOtherHostJob(const OtherHostJob& job) {
    // The first page takes a full interval, as the clock starts now. A reservation held by this
    // host is left alone.
    KORV_LOCKED(m.other = job; m.otherActive = true; m.otherPrinted = m.otherSeen = 0; m.otherLastAt = m.Now();
                if (m.holder == Holder::None) m.holder = Holder::Other)
}
void Printer::EndOtherHostJob() {
    KORV_LOCKED(m.otherActive = false; m.other.reset();
                if (m.holder == Holder::Other && !m.otherWantsReservation) m.holder = Holder::None)
}
void Printer::SetWarmingUp(bool on) {
    // The end of warm-up is recorded only on the change from on to off, and it delays the next
    // imaging.
    KORV_LOCKED(if (m.warmingUp && !on) m.warmedAt = m.Now(); m.warmingUp = on)
}
void Printer::SetRealtimeThreshold(uint64_t payloadBytes) { KORV_LOCKED(m.options.realtimeThreshold = payloadBytes) }
void Printer::FailNextImaging() { KORV_LOCKED(m.failNextImaging = true) }
void Printer::DropJob() { KORV_LOCKED(if (m.jobOpen) m.DropPages(false)) }
void Printer::SetDeviceIdOverride(std::optional<std::string> id) { KORV_LOCKED(m.deviceIdOverride = std::move(id)) }

void Printer::InjectStatus(uint16_t code, uint8_t status, uint32_t times) {
    // A count of zero is ignored, since Transmit decrements before it compares and would wrap
    // around to a huge count.
    KORV_LOCKED(if (times) m.injectedStatus.push_back({code, status, times}))
}
void Printer::InjectReplyShape(uint16_t code, ReplyShape shape, uint32_t times) {
    KORV_LOCKED(if (times) m.shapes.push_back({code, shape, times}))
}
void Printer::InjectReadTimeouts(uint32_t replies) { KORV_LOCKED(m.withheldReplies = replies) }
void Printer::InjectWriteFailures(uint32_t calls, size_t accept) {
    KORV_LOCKED(m.writeFailures = calls; m.writeAccept = accept)
}
void Printer::AtPacket(uint16_t code, uint32_t nth, std::function<void()> action) {
    // Counts from the packets that arrive after this call; nth = 1 means the next matching one.
    KORV_LOCKED(if (nth) m.armed.push_back({code, nth, std::move(action)}))
}

#undef KORV_LOCKED

// Looks at the printer without marking the counters as seen, so calling it does not let them step
// in place of the host's own read.
PrinterState Printer::State() {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    m.Advance();
    PrinterState s;
    s.status = m.Status();
    s.reservedByHost = m.holder == Holder::Host;
    s.jobOpen = m.jobOpen;
    s.pagesInPrinter = static_cast<uint32_t>(m.pages.size());
    s.cleanings = m.cleanings;
    s.detail[0] = m.detail[0];
    s.detail[1] = m.detail[1];
    s.options = m.optionBits;
    return s;
}

// Copies field by field while the mutex is held, so a field added to PrintedPage must be added
// here as well. Rasters are empty unless keepImages is set.
std::vector<PrintedPage> Printer::PrintedPages() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<PrintedPage> out;
    for (const PrintedPage& p : impl_->printed) {
        PrintedPage copy;
        copy.number = p.number;
        copy.jobPage = p.jobPage;
        copy.setup = p.setup;
        copy.payloadBytes = p.payloadBytes;
        copy.linesDecoded = p.linesDecoded;
        copy.raster = p.raster;
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<std::string> Printer::ProtocolNotes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->notes;
}

std::vector<uint16_t> Printer::CommandLog() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

}  // namespace korv::printersim
