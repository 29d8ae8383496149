// Seeds: a whole job as a client writes it (start, data, a page, end), a
// job's abort, the queue and watch requests, requests about the printer's
// language monitor and events, each for one of the three callers; and near
// misses (a frame longer than the data, a string count past the frame, a
// reply's type as a request, bytes left over after the fields).
#include "korv/fuzz_seeds.h"
#include "service_wire.h"

namespace korv::fuzz {

namespace {

namespace wire = plat::spooler::wire;

Bytes Stream(uint8_t caller, std::initializer_list<std::vector<uint8_t>> frames) {
    Bytes b{caller};
    for (const auto& f : frames) Append(b, f);
    return b;
}

}  // namespace

std::vector<Seed> Seeds() {
    const std::u16string printer = u"Office Laser";
    auto start = wire::Writer(wire::kStartJob, 1).Str(printer).Str(u"Document").Str(u"RAW").Str(u"").Finish();
    auto write = wire::Writer(wire::kWriteJob, 2).U32(1).Bytes("\x01\x00\x18\x00", 4).Finish();
    auto page = wire::Writer(wire::kAddJobPage, 3).U32(1).Finish();
    auto end = wire::Writer(wire::kEndJob, 4).U32(1).Finish();
    auto abort = wire::Writer(wire::kAbortJob, 5).U32(1).Finish();
    auto jobs = wire::Writer(wire::kJobsOf, 6).Str(printer).Finish();
    auto control = wire::Writer(wire::kControlJob, 7).Str(printer).U32(1).U32(JOB_CONTROL_PAUSE).Finish();
    auto purge = wire::Writer(wire::kPurgeJobs, 8).Str(printer).Finish();
    auto who = wire::Writer(wire::kWhoAmI, 9).Finish();
    auto wait = wire::Writer(wire::kWaitIdle, 10).U32(5).Finish();
    auto watch = wire::Writer(wire::kWatch, 11).Str(printer).U32(PRINTER_CHANGE_JOB).U32(1).Finish();
    auto take = wire::Writer(wire::kTakeChanges, 12).U32(1).Finish();
    auto raise = wire::Writer(wire::kRaiseChange, 13).Str(printer).U32(PRINTER_CHANGE_JOB).Finish();
    auto ask = wire::Writer(wire::kAskLanguageMonitor, 14).Str(printer).Str(u"Status").U32(64).Finish();
    auto event = wire::Writer(wire::kPrinterEvent, 15).Str(printer).Str(u"Velto QMT-A10").U32(1).U64(0).Finish();
    auto rename = wire::Writer(wire::kRenameJobs, 16).Str(printer).Str(u"New Name").Finish();

    auto longer = wire::Writer(wire::kJobsOf, 20).Str(printer).Finish();
    longer[4] = uint8_t(longer[4] + 40);
    auto pastFrame = wire::Writer(wire::kJobsOf, 21).U32(5000).Finish();
    auto reply = wire::Writer(uint16_t(wire::kWhoAmI | wire::kReply), 22).U32(0).Finish();
    auto leftover = wire::Writer(wire::kEndJob, 23).U32(1).U32(99).Finish();
    return {
        {"job-admin", Stream(0, {start, write, page, write, end, jobs})},
        {"job-user-aborted", Stream(1, {start, write, abort, jobs})},
        {"other-users-job", Stream(1, {write, page, end, abort, control})},
        {"remote-guest", Stream(2, {who, jobs, start, ask})},
        {"queue-admin", Stream(0, {control, purge, wait, rename, event})},
        {"watch", Stream(1, {watch, raise, take, who})},
        {"frame-longer-than-data", Stream(0, {longer})},
        {"count-past-frame", Stream(0, {pastFrame, who})},
        {"reply-type", Stream(0, {reply, who})},
        {"leftover-fields", Stream(1, {leftover, who})},
    };
}

}  // namespace korv::fuzz
