// The job lists in the test's process: sheets of a waiting job from its
// DEVMODE, rows from notification data, the waiting texts, the printed-job
// history, the current job's rows, the current-job commands and the
// hand-over of row tables from another thread.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "job_window.h"
#include "korv/driver_devmode.h"
#include "plat/clock.h"
#include "psw_machine.h"

namespace {

using namespace psw_test;
using namespace job_test;

// ---- DEVMODE images at the byte offsets the job's record is read at ----------

constexpr size_t kOurSize = 1452;       // 220 public + 1232 private
constexpr size_t kSignatureAt = 220;    // "VROK": 0x4B4F5256 little-endian
// This offset and the next hold for a public part of 220 bytes; they lie 928 and 956 bytes into
// the private part, and OurDevMode shifts them when the public part has another size.
constexpr size_t kPagesPerSheetAt = 1148;
constexpr size_t kOverlayAt = 1176;
// For a record that is not the driver's own, the pages-per-sheet index is a WORD at this fixed
// offset, so the record must reach 491 + 2 = 493 bytes.
constexpr size_t kForeignIndexAt = 491;

void PutWord(std::vector<BYTE>& b, size_t at, WORD v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}

// The driver's record: `publicSize` bytes of public part, then the 1232
// private bytes (with or without the signature; it is not what says so).
std::vector<BYTE> OurDevMode(WORD index, BYTE overlay, WORD publicSize = 220, bool signature = true) {
    std::vector<BYTE> b(size_t(publicSize) + 1232, 0);
    PutWord(b, 68, publicSize);  // dmSize
    PutWord(b, 70, 1232);        // dmDriverExtra
    // For a public part of 188 bytes the unsigned difference wraps round, and the additions below
    // wrap it back: 1148 becomes 1148 - 32 = 1116.
    const size_t shift = size_t(publicSize) - 220;
    if (signature) std::memcpy(&b[kSignatureAt + shift], "VROK", 4);
    PutWord(b, kPagesPerSheetAt + shift, index);
    b[kOverlayAt + shift] = overlay;
    return b;
}

// At least 72 bytes are made so that the two size words at 68 and 70 fit. The index is stored when
// the record is long enough for it; with 220 + 272 = 492 bytes it is left out.
std::vector<BYTE> ForeignDevMode(WORD size, WORD extra, WORD indexAt491) {
    std::vector<BYTE> b(std::max<size_t>(size_t(size) + extra, 72), 0);
    PutWord(b, 68, size);
    PutWord(b, 70, extra);
    if (b.size() >= kForeignIndexAt + 2) PutWord(b, kForeignIndexAt, indexAt491);
    return b;
}

// The offsets are written as plain numbers so that the images do not follow the structure by
// themselves; this test reports a structure whose layout has moved away from them.
TEST(SheetsOfJob, TheOffsetsAreThoseOfTheDriversRecord) {
    // The golden offsets above are where the driver's record keeps them.
    EXPECT_EQ(DRIVER_DEVMODE_PUBLIC_SIZE + offsetof(DEVMODE_PRIVATE, dwSignature), kSignatureAt);
    EXPECT_EQ(DRIVER_DEVMODE_PUBLIC_SIZE + offsetof(DEVMODE_PRIVATE, wPagesPerSheet), kPagesPerSheetAt);
    EXPECT_EQ(DRIVER_DEVMODE_PUBLIC_SIZE + offsetof(DEVMODE_PRIVATE, bOverlay), kOverlayAt);
    EXPECT_EQ(sizeof(DRIVER_DEVMODE), kOurSize);
}

// The expected counts follow from two steps in this order: overlay on a RAW job halves the pages
// and drops a remainder, then the pages per sheet divide with rounding up. Ten pages with overlay
// and 2 up give 5, then 3; one page gives 0, then 0. Index 1, 2, 3 and 4 stand for 2, 4, 8 and 9
// pages per sheet.
TEST(SheetsOfJob, PagesBecomeSheetsByOverlayAndPagesPerSheet) {
    const struct {
        const char* what;
        std::vector<BYTE> devMode;
        size_t cut;  // bytes really there (0: all)
        const char16_t* datatype;
        bool halve;
        // The huge count guards the rounding: adding 1 to 0xFFFFFFFF in 32 bits would give 0,
        // while the right half is 0x80000000.
        DWORD pages, sheets;
    } cases[] = {
        {"overlay, RAW, 2 up: 10 / 2 = 5, then 3", OurDevMode(1, 1), 0, u"RAW", true, 10, 3},
        {"overlay on an EMF job is not doubled", OurDevMode(1, 1), 0, u"NT EMF 1.008", true, 10, 5},
        {"the data type must be exactly RAW", OurDevMode(1, 1), 0, u"raw", true, 10, 5},
        {"no data type", OurDevMode(1, 1), 0, nullptr, true, 10, 5},
        {"overlay off", OurDevMode(1, 0), 0, u"RAW", true, 10, 5},
        {"overlay 2 is not on", OurDevMode(0, 2), 0, u"RAW", true, 10, 10},
        {"a printer's record is not halved", OurDevMode(1, 1), 0, u"RAW", false, 10, 5},
        {"1 up", OurDevMode(0, 0), 0, u"RAW", true, 10, 10},
        {"4 up", OurDevMode(2, 0), 0, u"RAW", true, 10, 3},
        {"8 up", OurDevMode(3, 0), 0, u"RAW", true, 10, 2},
        {"9 up (index 4): 10 pages on 2 sheets", OurDevMode(4, 0), 0, u"RAW", true, 10, 2},
        {"9 up, exactly 9 pages", OurDevMode(4, 0), 0, u"RAW", true, 9, 1},
        {"an unknown index keeps the pages", OurDevMode(7, 0), 0, u"RAW", true, 10, 10},
        {"a negative index keeps the pages", OurDevMode(0xFFFF, 0), 0, u"RAW", true, 10, 10},
        {"no pages", OurDevMode(4, 1), 0, u"RAW", true, 0, 0},
        {"one page, overlay RAW: half a page is none", OurDevMode(1, 1), 0, u"RAW", true, 1, 0},
        {"huge count", OurDevMode(1, 0), 0, u"RAW", true, 0xFFFFFFFF, 0x80000000},
        // Another driver's record: the index at byte 491 when the record reaches 493 bytes.
        {"foreign record with 491: 4 up", ForeignDevMode(220, 300, 2), 0, u"RAW", true, 10, 3},
        {"foreign record ends at 493", ForeignDevMode(220, 273, 4), 0, u"RAW", true, 10, 2},
        {"foreign record ends at 492: no reduction", ForeignDevMode(220, 272, 4), 0, u"RAW", true, 10, 10},
        // Ours by the private part's size alone.
        {"1232 private bytes without the signature", OurDevMode(2, 1, 220, false), 0, u"RAW", true, 10, 2},
        {"1232 private bytes after a 188-byte public part", OurDevMode(2, 1, 188), 0, u"RAW", true, 10, 2},
        {"our size but 1231 private bytes: another driver's", ForeignDevMode(220, 1231, 2), 0, u"RAW", true, 10, 3},
        {"the signature with 1300 private bytes: another driver's",
         [] { auto b = ForeignDevMode(220, 1300, 0); std::memcpy(&b[kSignatureAt], "VROK", 4); b[kOverlayAt] = 1;
              // If the signature decided, this record would pass for the driver's own and the
              // overlay byte would halve 10 to 5; the expected 10 shows that the private size
              // decides.
              return b; }(), 0, u"RAW", true, 10, 10},
        {"1232 private bytes at index 0 is one up, whatever byte 491 holds", ForeignDevMode(220, 1232, 1), 0, u"RAW",
         true, 10, 10},
        {"foreign record, no overlay halving", ForeignDevMode(148, 1304, 1), 0, u"RAW", true, 10, 5},
        // What the record claims but the data does not hold is not read.
        {"our record cut to 1000 bytes reads 491", OurDevMode(4, 1), 1000, u"RAW", true, 10, 10},
        {"our record one byte short is another driver's", OurDevMode(4, 1), 1451, u"RAW", true, 10, 10},
        {"our record cut below 493 bytes", OurDevMode(4, 1), 300, u"RAW", true, 10, 10},
        {"a record cut inside its header", OurDevMode(4, 1), 40, u"RAW", true, 10, 10},
        {"foreign record claiming more than there is", ForeignDevMode(220, 300, 2), 480, u"RAW", true, 10, 10},
    };
    for (const auto& c : cases) {
        const DWORD have = DWORD(c.cut ? c.cut : c.devMode.size());
        // Only the bytes said to be there exist: the rest lies outside the copy.
        std::vector<BYTE> copy(c.devMode.begin(), c.devMode.begin() + have);
        EXPECT_EQ(SheetsOfJob(c.pages, copy.data(), have, c.datatype, c.halve), c.sheets) << c.what;
    }
    EXPECT_EQ(SheetsOfJob(10, nullptr, 0, u"RAW"), 10u);
}

// ---- Rows from notification data ------------------------------------------------------

// A notification answer built the way the spooler lays it out: the entries,
// then their data.
class NotifyBuilder {
public:
    // With terminated false the closing zero is left out, which gives a text whose end cannot be
    // found within its size.
    void Text(DWORD id, WORD field, const std::u16string& text, bool terminated = true) {
        std::vector<BYTE> data((text.size() + (terminated ? 1 : 0)) * 2, 0);
        std::memcpy(data.data(), text.data(), text.size() * 2);
        entries_.push_back({id, field, false, 0, data});
    }
    void Dword(DWORD id, WORD field, DWORD value) { entries_.push_back({id, field, true, value, {}}); }
    void Data(DWORD id, WORD field, const void* p, size_t n) {
        const BYTE* b = static_cast<const BYTE*>(p);
        entries_.push_back({id, field, false, 0, std::vector<BYTE>(b, b + n)});
    }
    // Adds the seven fields of an ordinary job, with an empty DEVMODE so that its row has no
    // settings of its own.
    void Job(DWORD id, const std::u16string& user, DWORD status, const std::u16string& document, DWORD pages) {
        Text(id, JOB_NOTIFY_FIELD_USER_NAME, user);
        Dword(id, JOB_NOTIFY_FIELD_STATUS, status);
        Text(id, JOB_NOTIFY_FIELD_DOCUMENT, document);
        SYSTEMTIME st{2026, 12, 4, 17, 9, 30, 15, 0};
        Data(id, JOB_NOTIFY_FIELD_SUBMITTED, &st, sizeof st);
        Dword(id, JOB_NOTIFY_FIELD_TOTAL_PAGES, pages);
        Data(id, JOB_NOTIFY_FIELD_DEVMODE, nullptr, 0);
        Text(id, JOB_NOTIFY_FIELD_DATATYPE, u"RAW");
    }
    // Lays the answer out in one calloc block: the header, the entries, then the data. The builder
    // keeps nothing of it, so the block belongs to the caller; the tests hand it straight to
    // BuildWaitingRows.
    PPRINTER_NOTIFY_INFO Finish() const {
        // PRINTER_NOTIFY_INFO already declares one entry in aData, so room is counted from that
        // member's offset, for one entry at least.
        size_t head = offsetof(PRINTER_NOTIFY_INFO, aData) + std::max<size_t>(entries_.size(), 1) * sizeof(PRINTER_NOTIFY_INFO_DATA);
        size_t total = head;
        // Data is padded to multiples of 8 to keep what follows aligned: the 14 bytes of "Letter"
        // with its terminator take 16.
        for (const auto& e : entries_) total += (e.data.size() + 7) & ~size_t(7);
        auto* info = static_cast<PRINTER_NOTIFY_INFO*>(std::calloc(1, total));
        info->Version = 2;
        info->Count = DWORD(entries_.size());
        BYTE* at = reinterpret_cast<BYTE*>(info) + head;
        for (size_t i = 0; i < entries_.size(); ++i) {
            PRINTER_NOTIFY_INFO_DATA& d = info->aData[i];
            d.Type = JOB_NOTIFY_TYPE;
            d.Field = entries_[i].field;
            d.Id = entries_[i].id;
            // A number sits in the entry itself and takes no room behind the entries, so the write
            // position stays where it is.
            if (entries_[i].isDword) {
                d.NotifyData.adwData[0] = entries_[i].value;
                continue;
            }
            d.NotifyData.Data.cbBuf = DWORD(entries_[i].data.size());
            d.NotifyData.Data.pBuf = entries_[i].data.empty() ? nullptr : at;
            if (!entries_[i].data.empty()) std::memcpy(at, entries_[i].data.data(), entries_[i].data.size());
            // This step must round as the sum for total did, or the data would run past the block.
            at += (entries_[i].data.size() + 7) & ~size_t(7);
        }
        return info;
    }

private:
    // One field of one job: value counts when isDword is set, data otherwise.
    struct Entry {
        DWORD id;
        WORD field;
        bool isDword;
        DWORD value;
        std::vector<BYTE> data;
    };
    std::vector<Entry> entries_;
};

// Rows appear in the order in which their job ids are first met, here 4, 9, 5, even though the
// fields of 9 and 5 are mixed. The printed job 6 gets no row.
TEST(WaitingRows, RowsAreBuiltByJobIdAndFieldNotByPosition) {
    NotifyBuilder b;
    b.Job(4, u"ann", 0, u"Letter", 3);
    // Job 9's fields come mixed with job 5's; job 9 lacks its document.
    b.Dword(9, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PAUSED);
    b.Text(5, JOB_NOTIFY_FIELD_USER_NAME, u"bob");
    b.Text(9, JOB_NOTIFY_FIELD_USER_NAME, u"cid");
    b.Dword(5, JOB_NOTIFY_FIELD_TOTAL_PAGES, 12);
    b.Text(5, JOB_NOTIFY_FIELD_DOCUMENT, u"Report");
    std::vector<BYTE> dm = OurDevMode(1, 1);
    b.Data(5, JOB_NOTIFY_FIELD_DEVMODE, dm.data(), dm.size());
    b.Text(5, JOB_NOTIFY_FIELD_DATATYPE, u"RAW");
    // A printed job is not waiting; a text without its end is not taken.
    b.Job(6, u"dan", JOB_STATUS_PRINTED, u"Old", 1);
    b.Text(9, JOB_NOTIFY_FIELD_DATATYPE, u"RAW", false);
    std::unique_ptr<WaitingJobTable> t(BuildWaitingRows(b.Finish()));
    ASSERT_EQ(t->rows.size(), 3u);
    const JOB_INFO_2W& a = t->rows[0].info;
    EXPECT_EQ(a.JobId, 4u);
    EXPECT_EQ(std::u16string(a.pUserName), u"ann");
    EXPECT_EQ(std::u16string(a.pDocument), u"Letter");
    EXPECT_EQ(a.TotalPages, 3u);
    EXPECT_EQ(a.Submitted.wHour, 9);
    EXPECT_EQ(a.pDevMode, nullptr);
    const WaitingJobRow& second = t->rows[1];
    EXPECT_EQ(second.info.JobId, 9u);
    EXPECT_EQ(second.info.Status, DWORD(JOB_STATUS_PAUSED));
    EXPECT_EQ(second.info.pDocument, nullptr);
    // The text was there but had no terminator, so it counts as missing.
    EXPECT_EQ(second.info.pDatatype, nullptr);
    EXPECT_EQ(second.info.TotalPages, 0u);
    const WaitingJobRow& third = t->rows[2];
    EXPECT_EQ(third.info.JobId, 5u);
    EXPECT_EQ(std::u16string(third.info.pUserName), u"bob");
    EXPECT_EQ(third.cbDevMode, DWORD(kOurSize));
    // 12 pages halved by overlay are 6, and 2 per sheet make 3.
    EXPECT_EQ(SheetsOfJob(third.info.TotalPages, third.info.pDevMode, third.cbDevMode, third.info.pDatatype), 3u);
    // Everything else of the level-2 form stays 0.
    EXPECT_EQ(third.info.pPrinterName, nullptr);
    EXPECT_EQ(third.info.Priority, 0u);

    // No notification data still gives a table, an empty one, rather than a null pointer.
    std::unique_ptr<WaitingJobTable> empty(BuildWaitingRows(nullptr));
    EXPECT_TRUE(empty->rows.empty());
}

// ---- Texts ------------------------------------------------------------------------------

TEST(JobTexts, StatusWordsAndTimeLeft) {
    // Several bits can be set at once, and the pairs fix which one names the job: paused before
    // printing, error before deleting, deleting before spooling, spooling before printing, offline
    // before out of paper. Bits without a word of their own fall back to Waiting.
    const struct {
        DWORD status;
        const char16_t* text;
    } statuses[] = {
        {0, u"Waiting"},
        {JOB_STATUS_PAUSED | JOB_STATUS_PRINTING, u"Paused"},
        {JOB_STATUS_ERROR | JOB_STATUS_DELETING, u"Error"},
        {JOB_STATUS_DELETING | JOB_STATUS_SPOOLING, u"Deleting"},
        {JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING, u"Spooling"},
        {JOB_STATUS_PRINTING, u"Printing"},
        {JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT, u"Offline"},
        {JOB_STATUS_PAPEROUT, u"PaperOut"},
        {JOB_STATUS_PRINTED, u"Printed"},
        {JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_RESTART, u"Waiting"},
    };
    for (const auto& s : statuses) EXPECT_EQ(WaitingStatusText(s.status), s.text) << s.status;

    // Seconds are used below 120, minutes below 7200, hours from there on, with the remainder
    // dropped: 179 / 60 gives 2 and 7199 / 60 gives 119. The number is padded to two places and
    // followed by a blank, so a single digit shows two blanks.
    const struct {
        DWORD seconds;
        const char16_t* text;
    } lefts[] = {
        {0, u"0  seconds"},      {1, u"1  second"},        {2, u"2  seconds"},     {119, u"119 seconds"},
        {120, u"2  minutes"},    {179, u"2  minutes"},     {7199, u"119 minutes"}, {7200, u"2  hours"},
        {359999, u"99 hours"},   {0xFFFFFFFF, u"1193046 hours"},
    };
    for (const auto& l : lefts) EXPECT_EQ(TimeLeftText(l.seconds), l.text) << l.seconds;
}

// ---- The window ------------------------------------------------------------------------

// A status record as the window keeps it, with its strings behind the head.
std::vector<BYTE> Record(DWORD printerStatus, DWORD jobStatus, DWORD jobId, const std::u16string& machine,
                         const std::u16string& user, const std::u16string& document, DWORD printed = 0) {
    std::vector<BYTE> r(sizeof(EMON_STATUS_BLOB), 0);
    // Appends one zero-terminated text, low byte first, and returns the byte offset at which it
    // starts.
    const auto add = [&](const std::u16string& s) {
        const DWORD at = DWORD(r.size());
        for (char16_t c : s) r.push_back(BYTE(c)), r.push_back(BYTE(c >> 8));
        r.push_back(0), r.push_back(0);
        return at;
    };
    const DWORD m = add(machine), u = add(user), d = add(document);
    // The pointer is taken after the texts are appended, because growing the vector can move its
    // bytes.
    auto* b = reinterpret_cast<EMON_STATUS_BLOB*>(r.data());
    b->cbSize = EMON_STATUS_BLOB_HEAD;
    b->dwPrinterStatus = printerStatus;
    b->dwJobStatus = jobStatus;
    b->dwJobId = jobId;
    b->dwPagesPrinted = printed;
    // Despite the prefix these fields hold byte offsets from the start of the record, not
    // pointers.
    b->pszMachine = m;
    b->pszUser = u;
    b->pszDocument = d;
    return r;
}

class JobListWindowTest : public PswMachineTest {
protected:
    void SetUp() override {
        PswMachineTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function; without this check
        // the window would be created on a half-prepared machine.
        if (HasFatalFailure()) return;
        plat::clock::SetScale(1000.0);  // the shutdown's wait for a first status
        CreateJobWindow(u"Office Laser", ZUD1PMN_PATH);
    }
    void TearDown() override {
        // The window goes while the clock is still scaled, so that waits during its shutdown stay
        // short; the scale is then put back for the tests that follow.
        DestroyJobWindow();
        plat::clock::SetScale(1.0);
        PswMachineTest::TearDown();
    }
};

// Bits of the record's dwJobStatus; the rows of the current job are filled when kPrinting is set
// and no printer error hides them.
constexpr DWORD kPrinting = 1u << 3, kAborted = 1u << 2, kDone = 1u << 0;

TEST_F(JobListWindowTest, PrintedHistoryKeepsTheLastHundred) {
    PswWindow& w = Win();
    // One job more than the history holds. Each prints twice its number in pages, so a row's page
    // count tells which job it is: 4 for job 2, 202 for job 101.
    for (DWORD i = 1; i <= 101; ++i) {
        w.record = Record(0, i == 101 ? kAborted : kDone, i, u"\\\\HOST", u"user" + Wide(std::to_string(i).c_str()),
                          u"", i * 2);
        // The document name is passed in, while the user, the pages and the outcome are taken from
        // the record, whose own document is left blank here.
        AddPrintedJob((u"Doc " + Wide(std::to_string(i).c_str())).c_str());
    }
    ASSERT_EQ(PrintedJobCount(), 100u);
    const auto rows = plat::user::script::Rows(w.printed);
    ASSERT_EQ(rows.size(), 100u);
    // The oldest went; the list and the history hold the same jobs.
    EXPECT_EQ(rows.front()[0], u"Doc 2");
    EXPECT_EQ(rows.front()[1], u"Done");
    EXPECT_EQ(rows.front()[2], u"user2");
    EXPECT_EQ(rows.front()[3], u"4");
    EXPECT_EQ(rows.back()[0], u"Doc 101");
    EXPECT_EQ(rows.back()[1], u"Cancel");
    EXPECT_EQ(rows.back()[3], u"202");
    EXPECT_FALSE(rows.back()[4].empty());
    EXPECT_EQ(std::u16string(PrintedJobAt(0)->document), u"Doc 2");

    // Texts longer than their fields are cut.
    const std::u16string longName(400, u'n'), longUser(100, u'u');
    w.record = Record(0, kDone, 3, u"", longUser, u"");
    AddPrintedJob(longName.c_str());
    // Adding this job pushed Doc 2 out, so the newest is still at index 99 and Doc 3 has become
    // the oldest.
    EXPECT_EQ(std::u16string(PrintedJobAt(99)->document), longName.substr(0, 259));
    EXPECT_EQ(std::u16string(PrintedJobAt(99)->owner), longUser.substr(0, 63));
    EXPECT_EQ(plat::user::script::Rows(w.printed).front()[0], u"Doc 3");
    ASSERT_TRUE(plat::user::script::ChooseTab(w.tab, 1));
    SavePicture("psw-window-printed-jobs.png");

    // A window that starts again starts with an empty history.
    ResetPrintedHistory();
    EXPECT_EQ(PrintedJobCount(), 0u);
    EXPECT_TRUE(plat::user::script::Rows(w.printed).empty());
}

TEST_F(JobListWindowTest, CurrentJobRowsFollowTheRecord) {
    PswWindow& w = Win();
    const std::u16string longUser(300, u'u');
    // names covers the document, user and machine rows, times the last two rows, the first of
    // which is the time left. The cases give names for a printing job whose printer status has no
    // masked bit set; times need in addition a job id other than 0 and a code other than 201, 204,
    // 402 and 405.
    const struct {
        const char* what;
        bool record;
        DWORD printerStatus, jobStatus, jobId, code;
        const char16_t* machine;
        std::u16string user;
        bool names, times;
    } cases[] = {
        {"no record", false, 0, 0, 0, 200, u"", u"", false, false},
        {"printing", true, 0, kPrinting, 7, 200, u"\\\\FRONTDESK-COMPUTER", u"ann", true, true},
        {"printing, machine without \\\\", true, 0, kPrinting, 7, 200, u"PC1", u"ann", true, true},
        {"first page prepared (201)", true, 0, kPrinting, 7, 201, u"PC1", u"ann", true, false},
        {"pausing (204)", true, 0, kPrinting, 7, 204, u"PC1", u"ann", true, false},
        {"paper jam (402)", true, 0, kPrinting, 7, 402, u"PC1", u"ann", true, false},
        {"405", true, 0, kPrinting, 7, 405, u"PC1", u"ann", true, false},
        {"404 shows the times", true, 0, kPrinting, 7, 404, u"PC1", u"ann", true, true},
        {"job id 0", true, 0, kPrinting, 0, 200, u"PC1", u"ann", true, false},
        {"a long user name", true, 0, kPrinting, 7, 200, u"PC1", longUser, true, true},
        {"printer error bit 13", true, 1u << 13, kPrinting, 7, 200, u"PC1", u"ann", false, false},
        {"printer bit 29", true, 1u << 29, kPrinting, 7, 200, u"PC1", u"ann", false, false},
        {"printer bit 30 is outside the mask", true, 1u << 30, kPrinting, 7, 200, u"PC1", u"ann", true, true},
        {"not printing", true, 0, kDone, 7, 200, u"PC1", u"ann", false, false},
    };
    for (const auto& c : cases) {
        w.record = c.record ? Record(c.printerStatus, c.jobStatus, c.jobId, c.machine, c.user, u"Quarterly") : std::vector<BYTE>{};
        w.display.dwCode = c.code;
        RefreshCurrentJobRows();
        const auto rows = plat::user::script::Rows(w.current);
        ASSERT_EQ(rows.size(), 5u);
        std::u16string machine = c.machine;
        // A machine name is shown without its leading backslashes and up to 15 characters:
        // FRONTDESK-COMPUTER becomes FRONTDESK-COMPU.
        if (machine.starts_with(u"\\\\")) machine.erase(0, 2);
        // The document name and the time left are what the status road keeps.
        EXPECT_EQ(rows[0][1], c.names ? KeptDocumentName() : u"") << c.what;
        EXPECT_EQ(rows[1][1], c.names ? c.user.substr(0, 256) : u"") << c.what;
        EXPECT_EQ(rows[2][1], c.names ? machine.substr(0, 15) : u"") << c.what;
        EXPECT_EQ(rows[3][1], c.times ? TimeLeftText(ComputeTimeLeft().seconds) : u"") << c.what;
        EXPECT_EQ(rows[4][1].empty(), !c.times) << c.what;
        if (std::string(c.what) == "printing") SavePicture("psw-window-current-job.png");
    }
}

// sent lists the request codes and values expected. Pause and resume carry 0, and pause goes out
// even without a record; delete carries the job id, 7 here, and sends nothing when no record gives
// one.
TEST_F(JobListWindowTest, CurrentJobCommandsGoToTheStatusManager) {
    PswWindow& w = Win();
    const struct {
        UINT command;
        bool record;
        std::vector<std::pair<DWORD, DWORD>> sent;
    } cases[] = {
        {PSW_CMD_PAUSE, true, {{2049, 0}}},
        {PSW_CMD_RESUME, true, {{2050, 0}}},
        {PSW_CMD_DELETE, true, {{2048, 7}}},
        {PSW_CMD_PAUSE, false, {{2049, 0}}},
        {PSW_CMD_DELETE, false, {}},
    };
    for (const auto& c : cases) {
        Requests().clear();
        w.record = c.record ? Record(0, kPrinting, 7, u"PC1", u"ann", u"Doc") : std::vector<BYTE>{};
        // The clock is set up as running in both places, the system timer and the window's flag,
        // so that the check below can tell whether the command stopped it. Delete stops it even in
        // the case where no request goes out.
        SetTimer(w.main, PSW_TIMER_3, 1000, nullptr);
        w.timer[PSW_TIMER_3] = true;
        w.selectedTab = 0;
        JobCommand(c.command);
        EXPECT_EQ(Requests(), c.sent) << c.command;
        // Delete stops the time-left clocks.
        EXPECT_EQ(w.timer[PSW_TIMER_3], c.command != PSW_CMD_DELETE) << c.command;
        KillTimer(w.main, PSW_TIMER_3);
    }
}

// A request for the current job that the status manager refuses for want
// of rights is told in a message box; one that fails otherwise, or is done,
// is not.
BOOL WINAPI RefusedRequest(HANDLE, DWORD code, DWORD value) {
    job_test::Requests().push_back({code, value});
    // The error is set last, directly before the return, because the caller reads it to tell
    // missing rights from other failures.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
BOOL WINAPI UnreachedRequest(HANDLE, DWORD code, DWORD value) {
    job_test::Requests().push_back({code, value});
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
}

// Crosses three kinds of answer with five commands. Each command must send exactly one request
// with its own code, whatever the answer; the message box comes with the access error alone.
TEST_F(JobListWindowTest, ARefusedCurrentJobRequestIsToldToTheUser) {
    PswWindow& w = Win();
    w.record = Record(0, kPrinting, 7, u"PC1", u"ann", u"Doc");
    w.selectedTab = 0;
    const struct {
        const char* what;
        PFN_SMPSW_JOBREQUEST request;
        size_t boxes;
    } answers[] = {
        {"refused", RefusedRequest, 1},
        {"server out of reach", UnreachedRequest, 0},
        {"done", job_test::FakeRequest, 0},
    };
    const struct {
        UINT command;
        DWORD code;
    } commands[] = {
        {PSW_CMD_PAUSE, 2049}, {PSW_CMD_RESUME, 2050}, {PSW_CMD_FORCE, 2051},
        {PSW_CMD_CLEANING, 2053}, {PSW_CMD_DELETE, 2048},
    };
    for (const auto& a : answers)
        for (const auto& c : commands) {
            Requests().clear();
            plat::user::script::Reset();
            Psw().fn.JobRequest = a.request;
            if (c.command == PSW_CMD_PAUSE || c.command == PSW_CMD_RESUME || c.command == PSW_CMD_DELETE)
                JobCommand(c.command);
            else
                SendMessageW(w.main, WM_COMMAND, c.command, 0);
            ASSERT_EQ(Requests().size(), 1u) << a.what << " " << c.command;
            EXPECT_EQ(Requests()[0].first, c.code) << a.what;
            const auto boxes = plat::user::script::MessageBoxes();
            ASSERT_EQ(boxes.size(), a.boxes) << a.what << " " << c.command;
            if (a.boxes) {
                EXPECT_EQ(boxes[0].text, u"Access is denied.");
                EXPECT_EQ(boxes[0].caption, u"Printer Status Window");
            }
        }
    Psw().fn.JobRequest = job_test::FakeRequest;
}

// The tool bar's Resume button does nothing on the current job while "Add
// Paper" shows (the printer waits for paper, not for the user); the menu's
// Resume and the waiting tab's button still reach their jobs' control.
TEST_F(JobListWindowTest, ResumeFromTheToolBarWaitsForPaperOnlyOnTheCurrentJob) {
    PswWindow& w = Win();
    // A null host would let the first case pass for the wrong reason, since a message to no window
    // sends no request either.
    ASSERT_NE(w.currentHost, nullptr);
    const struct {
        const char* what;
        bool toolBar;
        DWORD code;
        std::vector<std::pair<DWORD, DWORD>> sent;
    } cases[] = {
        {"tool bar at Add Paper", true, 408, {}},
        {"tool bar at a jam", true, 402, {{2050, 0}}},
        {"tool bar while paused", true, 202, {{2050, 0}}},
        {"menu at Add Paper", false, 408, {{2050, 0}}},
    };
    for (const auto& c : cases) {
        Requests().clear();
        w.record = Record(0, kPrinting, 7, u"PC1", u"ann", u"Doc");
        w.selectedTab = 0;
        w.display.dwCode = c.code;
        // The window that receives the command is the difference: the tool bar's host holds back
        // Resume at code 408, the main window does not.
        SendMessageW(c.toolBar ? w.currentHost : w.main, WM_COMMAND, PSW_CMD_RESUME, 0);
        EXPECT_EQ(Requests(), c.sent) << c.what;
    }
}

TEST_F(JobListWindowTest, TablesHandedOverFromAnotherThreadAreShownWhole) {
    // Many refreshes from a thread of their own while the window's thread
    // takes them: the list ends with the last table, whole.
    constexpr int kRounds = 200;
    std::thread watcher([] {
        for (int round = 1; round <= kRounds; ++round) {
            NotifyBuilder b;
            // The watcher's tables hold 1 to 5 jobs, depending on the round; the ids, such as 2001
            // in round 200, do not repeat.
            for (int job = 1; job <= 1 + round % 5; ++job)
                b.Job(DWORD(round * 10 + job), u"ann", 0, u"Round " + Wide(std::to_string(round).c_str()), 1);
            HandOverWaitingRows(BuildWaitingRows(b.Finish()));
        }
    });
    std::u16string last = u"Round " + Wide(std::to_string(kRounds).c_str());
    // The window's thread pumps messages until the first row carries the text of round 200;
    // earlier tables may be replaced before they are shown.
    EXPECT_TRUE(PumpUntil([&] {
        const WaitingJobTable* t = CurrentWaitingRows();
        return t && !t->rows.empty() && t->rows[0].info.pDocument == last;
    }));
    watcher.join();
    const auto cells = WaitingCells();
    // 200 % 5 is 0, so the last table has a single row.
    ASSERT_EQ(cells.size(), size_t(1 + kRounds % 5));
    for (const auto& row : cells) EXPECT_EQ(row[0], last);
}

TEST_F(JobListWindowTest, ATableBeforeTheWindowIsTakenOnceItRuns) {
    // Once the window has gone, tables are dropped at once.
    DetachJobLists();
    NotifyBuilder late;
    late.Job(30, u"ann", 0, u"Late", 1);
    HandOverWaitingRows(BuildWaitingRows(late.Finish()));
    EXPECT_EQ(TakePendingRows(), nullptr);
    // Before a window takes them, the newest waits in the slot.
    AttachJobLists(nullptr);
    NotifyBuilder early, newer;
    early.Job(29, u"ann", 0, u"Too early", 1);
    newer.Job(31, u"ann", JOB_STATUS_PAUSED, u"Early", 4);
    HandOverWaitingRows(BuildWaitingRows(early.Finish()));
    HandOverWaitingRows(BuildWaitingRows(newer.Finish()));
    // Nothing is shown yet: the table waits until a window is attached, and attaching is what
    // makes the window take it.
    EXPECT_EQ(CurrentWaitingRows(), nullptr);
    AttachJobLists(Win().main);
    ASSERT_TRUE(PumpUntil([] { return CurrentWaitingRows() != nullptr; }));
    const auto cells = WaitingCells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0][0], u"Early");
    EXPECT_EQ(cells[0][1], u"Paused");
    EXPECT_EQ(cells[0][2], u"ann");
}

}  // namespace

namespace {

// Rows handed over and taken by the window: the waiting list filled.
void ShowRows(NotifyBuilder& b, size_t rows) {
    HandOverWaitingRows(BuildWaitingRows(b.Finish()));
    // The wait ends on the row count, so a second table must have a different number of rows from
    // the one shown, or the check would pass before it arrives.
    ASSERT_TRUE(PumpUntil([&] { return CurrentWaitingRows() && CurrentWaitingRows()->rows.size() == rows; }));
}

TEST_F(JobListWindowTest, PagesOfAJobWithoutItsOwnSettingsComeFromThePrinters) {
    NotifyBuilder b;
    b.Job(41, u"ann", 0, u"No settings", 10);
    ShowRows(b, 1);
    // The printer's record says overlay and 2 pages per sheet: only the
    // reduction applies, the halving is for a job's own record.
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office Laser"), &h, &all));
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
    std::vector<BYTE> dm = OurDevMode(1, 1);
    // The buffer takes a pointer into dm, so dm must live until SetPrinterW has returned.
    reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pDevMode = reinterpret_cast<LPDEVMODEW>(dm.data());
    ASSERT_TRUE(SetPrinterW(h, 2, buffer.data(), 0)) << GetLastError();
    ClosePrinter(h);
    // 10 pages at 2 per sheet are 5; with the overlay halving it would have been 3. The cell is
    // read again after the printer's name is changed and gives 10 without a new table, so the
    // count is worked out when the cell is asked for.
    EXPECT_EQ(plat::user::script::CellText(Win().waiting, 0, 3), u"5");
    // A printer that cannot be opened leaves the count as it is.
    lstrcpynW(Psw().printerName, u"Gone Printer", int(PSW_PRINTER_CCH));
    EXPECT_EQ(plat::user::script::CellText(Win().waiting, 0, 3), u"10");
}

TEST_F(JobListWindowTest, TheSelectionHoldsAHundredJobsAtMost) {
    NotifyBuilder b;
    // Odd ids wait and even ids are paused, so the statuses collected can be checked against the
    // ids; 105 jobs go five beyond the limit.
    for (DWORD id = 1; id <= 105; ++id) b.Job(id, u"ann", id % 2 ? 0 : JOB_STATUS_PAUSED, u"Job", 1);
    ShowRows(b, 105);
    LVITEMW all{};
    all.stateMask = LVIS_SELECTED;
    all.state = LVIS_SELECTED;
    SendMessageW(Win().waiting, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&all));
    CollectWaitingSelection();
    const auto& picks = WaitingSelection();
    ASSERT_EQ(picks.size(), 100u);
    for (DWORD i = 0; i < 100; ++i) {
        EXPECT_EQ(picks[i].jobId, i + 1);
        EXPECT_EQ(picks[i].status, (i + 1) % 2 ? 0u : DWORD(JOB_STATUS_PAUSED));
    }
    EXPECT_EQ(Win().waitingSelected, 100);
    // A refresh keeps those hundred selected and no more.
    NotifyBuilder again;
    // 106 rows rather than 105, so that ShowRows can tell the new table from the old.
    for (DWORD id = 1; id <= 106; ++id) again.Job(id, u"ann", 0, u"Job", 1);
    ShowRows(again, 106);
    EXPECT_EQ(plat::user::script::SelectedItems(Win().waiting).size(), 100u);
    EXPECT_EQ(WaitingSelection().size(), 100u);
    // Nothing selected: a waiting-tab command does nothing.
    ClearWaitingSelection();
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    SendMessageW(Win().waiting, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
    Win().selectedTab = 2;
    JobCommand(PSW_CMD_DELETE);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(CurrentWaitingRows()->rows.size(), 106u);
}

}  // namespace
