// Seeds: whole jobs of one and two sheets, a job of blank and repeated
// pages, and near misses (a cut page, a record inside a page that belongs
// outside, a zero length), each behind a control byte.
#include "korv/fuzz_seeds.h"
#include "testsupport/stream_builder.h"

namespace korv::fuzz {

std::vector<Seed> Seeds() {
    using testsupport::Line;
    using testsupport::SetupSpec;
    using testsupport::StreamBuilder;
    SetupSpec spec;
    spec.bytesPerLine = 4;
    spec.lines = 7;
    const std::vector<Line> rows = {Line{0xFF, 0, 0x0F, 0}, Line{0xFF, 0, 0x0F, 0}, Line{0, 0x81, 0, 0x18},
                                    Line(4, 0)};
    auto withControl = [](uint8_t control, const Bytes& stream) {
        Bytes b{control};
        Append(b, stream);
        return b;
    };
    const Bytes one = testsupport::OneJob(9, spec, {rows});
    const Bytes two = testsupport::OneJob(9, spec, {rows, std::vector<Line>(4, Line(4, 0xAA))});
    StreamBuilder jobs;
    jobs.JobHeader(2, 1u << 2);
    jobs.Sheet(9, spec, rows);
    jobs.JobEnd();
    jobs.JobHeader();
    jobs.JobEnd();
    Bytes cut = one;
    cut.resize(cut.size() - 9);
    StreamBuilder inside;
    inside.JobHeader();
    inside.PageHeader(9, u"Inside");
    inside.JobHeader();
    StreamBuilder zero;
    zero.JobHeader();
    zero.bytes.insert(zero.bytes.end(), {2, 0, 0, 0});
    return {
        {"one-sheet", withControl(0x00, one)},
        {"two-sheets-small-pieces", withControl(0x01, two)},
        {"two-jobs", withControl(0x05, jobs.bytes)},
        {"sink-refuses-second", withControl(0x23, two)},
        {"cut-page", withControl(0x02, cut)},
        {"job-header-inside-page", withControl(0x04, inside.bytes)},
        {"zero-length-record", withControl(0x00, zero.bytes)},
    };
}

}  // namespace korv::fuzz
