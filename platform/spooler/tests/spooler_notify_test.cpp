// Change notifications in one process: the change words each watch gets,
// the waitable handle, and the job data answered with notify options.
#include <vector>

#include "spooler_fixture.h"
#include "win/spool_notify.h"

namespace korv_test {
namespace {

// Drives the change notification calls against an installed printer and checks the change words,
// the waitable handle and the job fields they answer with. Set-up leaves one printer installed and
// no handle open, so each test opens its own with the access it needs. A test opens a watch, makes
// changes, then takes the word gathered so far, which also resets the handle. Because a take
// empties the watch, the order of changes and takes decides each expected word. The last test
// covers refused requests and a watch used after it was closed.
class NotifyTest : public SpoolerTest {
protected:
    void SetUp() override {
        // The driver has to exist before the printer, because adding a printer with an unknown
        // driver fails.
        SpoolerTest::SetUp();
        AddDriver();
        HANDLE h = AddPrinter();
        ASSERT_NE(h, nullptr) << GetLastError();
        ClosePrinter(h);
    }

    // The change word since the last call, and whether the handle was set.
    static DWORD Next(HANDLE change, bool* signalled = nullptr) {
        // Sampled before the take, which resets the handle. The zero timeout polls without
        // blocking, and the tests rely on a wait leaving the handle set: one follows a wait on
        // both handles with a take that still finds it signalled.
        if (signalled) *signalled = WaitForSingleObject(change, 0) == WAIT_OBJECT_0;
        DWORD word = 0;
        // With nothing new the call still succeeds and leaves the word 0, which is how the tests
        // show that a change did not reach a watch.
        EXPECT_TRUE(FindNextPrinterChangeNotification(change, &word, nullptr, nullptr)) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(change, 0), DWORD(WAIT_TIMEOUT));  // taken, so reset
        return word;
    }

    // Returns the job's id, or 0 on failure. The datatype is left null, and the options test
    // expects such a job to report RAW.
    static DWORD StartDoc(HANDLE h, const char16_t* name) {
        DOC_INFO_1W doc{const_cast<LPWSTR>(name), nullptr, nullptr};
        return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    }
};

TEST_F(NotifyTest, EachWatchGetsTheChangesOfItsPrinterAndFilter) {
    HANDLE server = Open(nullptr, SERVER_ACCESS_ADMINISTER);
    HANDLE printer = Open(kPrinter, PRINTER_ALL_ACCESS);
    ASSERT_TRUE(server && printer);
    HANDLE all = FindFirstPrinterChangeNotification(server, PRINTER_CHANGE_PRINTER | PRINTER_CHANGE_JOB |
                                                                PRINTER_CHANGE_FORM, 0, nullptr);
    HANDLE jobs = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, nullptr);
    ASSERT_NE(all, INVALID_HANDLE_VALUE);
    ASSERT_NE(jobs, INVALID_HANDLE_VALUE);
    // The order matters: a wait for either handle returns the index of the signalled one, so
    // WAIT_OBJECT_0 below means the machine's watch.
    const HANDLE both[2] = {all, jobs};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), DWORD(WAIT_TIMEOUT));

    // A printer added: the machine's watch only.
    HANDLE second = AddPrinter(u"Second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(Next(all), DWORD(PRINTER_CHANGE_ADD_PRINTER));
    EXPECT_EQ(Next(jobs), 0u);

    // A job on the other printer reaches the machine's watch, not this
    // printer's; one on this printer both.
    const DWORD other = StartDoc(second, u"elsewhere");
    ASSERT_NE(other, 0u);
    // Starting and aborting without a take in between leaves both bits in one word. There is no
    // write bit because nothing was written.
    ASSERT_TRUE(AbortPrinter(second));
    EXPECT_EQ(Next(all), DWORD(PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_DELETE_JOB));
    EXPECT_EQ(Next(jobs), 0u);
    const DWORD job = StartDoc(printer, u"here");
    ASSERT_NE(job, 0u);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_OBJECT_0));
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("abc"), 3, &written));
    ASSERT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_PAUSE));
    bool signalled = false;
    EXPECT_EQ(Next(jobs, &signalled),
              DWORD(PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_WRITE_JOB | PRINTER_CHANGE_SET_JOB));
    EXPECT_TRUE(signalled);
    ASSERT_TRUE(AbortPrinter(printer));
    EXPECT_EQ(Next(jobs), DWORD(PRINTER_CHANGE_DELETE_JOB));
    // Empties the machine's watch of the same job changes, so that the next word holds printer
    // settings alone.
    Next(all);

    // Printer settings, printer data, forms and deletion.
    DWORD value = 7;
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"Value"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
              DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    // Two changes of the same kind, the data value and the pause, merge into one bit.
    EXPECT_EQ(Next(all), DWORD(PRINTER_CHANGE_SET_PRINTER));
    FORM_INFO_1W form{0, const_cast<LPWSTR>(u"Card"), {100000, 150000}, {0, 0, 100000, 150000}};
    ASSERT_TRUE(AddFormW(server, 1, reinterpret_cast<LPBYTE>(&form))) << GetLastError();
    EXPECT_EQ(Next(all), DWORD(PRINTER_CHANGE_ADD_FORM));
    ASSERT_TRUE(DeletePrinter(second));
    ClosePrinter(second);
    EXPECT_EQ(Next(all), DWORD(PRINTER_CHANGE_DELETE_PRINTER));
    // The settings changes were made on this very printer, but its filter asks for job changes, so
    // they leave no trace here.
    EXPECT_EQ(Next(jobs), 0u);

    EXPECT_TRUE(FindClosePrinterChangeNotification(jobs));
    EXPECT_TRUE(FindClosePrinterChangeNotification(all));
    ClosePrinter(printer);
    ClosePrinter(server);
}

TEST_F(NotifyTest, OptionsAnswerEveryJobsFieldsInTheOrderAsked) {
    HANDLE printer = Open(kPrinter, PRINTER_ALL_ACCESS);
    // The fields a job list asks for, in its order.
    WORD fields[] = {JOB_NOTIFY_FIELD_USER_NAME,   JOB_NOTIFY_FIELD_STATUS,  JOB_NOTIFY_FIELD_DOCUMENT,
                     JOB_NOTIFY_FIELD_SUBMITTED,   JOB_NOTIFY_FIELD_TOTAL_PAGES, JOB_NOTIFY_FIELD_DEVMODE,
                     JOB_NOTIFY_FIELD_DATATYPE};
    // The 7 is the length of the field array and has to change with it.
    PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, 7, fields};
    // The refresh flag asks for the present state of the jobs, not just the fields that changed.
    PRINTER_NOTIFY_OPTIONS options{2, PRINTER_NOTIFY_OPTIONS_REFRESH, 1, &type};
    HANDLE change = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, &options);
    ASSERT_NE(change, INVALID_HANDLE_VALUE) << GetLastError();

    const DWORD first = StartDoc(printer, u"First");
    ASSERT_TRUE(StartPagePrinter(printer));
    ASSERT_TRUE(EndPagePrinter(printer));
    // Pausing before the document ends keeps the finished job in the queue, with status paused and
    // one page counted.
    ASSERT_TRUE(SetJobW(printer, first, 0, nullptr, JOB_CONTROL_PAUSE));
    ASSERT_TRUE(EndDocPrinter(printer));
    // Left open on purpose: a document without an end reports spooling, and no page was started,
    // so its count is 0.
    const DWORD second = StartDoc(printer, u"Second");
    ASSERT_NE(second, 0u);

    DWORD word = 0;
    PRINTER_NOTIFY_INFO* info = nullptr;
    ASSERT_TRUE(FindNextPrinterChangeNotification(change, &word, &options, reinterpret_cast<LPVOID*>(&info)));
    EXPECT_TRUE(word & PRINTER_CHANGE_ADD_JOB);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Version, 2u);
    // Two jobs times seven fields.
    ASSERT_EQ(info->Count, 14u);
    struct Expect {
        DWORD id;
        const char16_t* document;
        DWORD status;
        DWORD pages;
    };
    const Expect expect[2] = {{first, u"First", JOB_STATUS_PAUSED, 1}, {second, u"Second", JOB_STATUS_SPOOLING, 0}};
    for (int i = 0; i < 2; ++i) {
        // The answer is grouped by job, so job i starts at entry i * 7: the second job's fields
        // are entries 7 to 13.
        const PRINTER_NOTIFY_INFO_DATA* d = &info->aData[i * 7];
        for (int j = 0; j < 7; ++j) {
            EXPECT_EQ(d[j].Type, JOB_NOTIFY_TYPE);
            EXPECT_EQ(d[j].Field, fields[j]);
            EXPECT_EQ(d[j].Id, expect[i].id);
        }
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(d[0].NotifyData.Data.pBuf)), u"Administrator");
        // The size is in bytes and includes the terminator: (13 + 1) * 2 = 28.
        EXPECT_EQ(d[0].NotifyData.Data.cbBuf, sizeof(u"Administrator"));
        EXPECT_EQ(d[1].NotifyData.adwData[0], expect[i].status);
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(d[2].NotifyData.Data.pBuf)), expect[i].document);
        EXPECT_EQ(d[3].NotifyData.Data.cbBuf, sizeof(SYSTEMTIME));
        EXPECT_GE(static_cast<const SYSTEMTIME*>(d[3].NotifyData.Data.pBuf)->wYear, 2000);
        EXPECT_EQ(d[4].NotifyData.adwData[0], expect[i].pages);
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(d[6].NotifyData.Data.pBuf)), u"RAW");
    }
    // The answer was allocated by the call, so the caller releases it through the matching free
    // function.
    EXPECT_TRUE(FreePrinterNotifyInfo(info));
    // The second job is still open and is aborted through the handle. The first has ended, so it
    // has to be deleted by its id.
    ASSERT_TRUE(AbortPrinter(printer));
    ASSERT_TRUE(SetJobW(printer, first, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    ClosePrinter(printer);
}

TEST_F(NotifyTest, BadRequestsFailClearly) {
    HANDLE printer = Open(kPrinter, PRINTER_ACCESS_USE);
    WORD good[] = {JOB_NOTIFY_FIELD_STATUS};
    WORD beyond[] = {JOB_NOTIFY_FIELD_BYTES_PRINTED + 1};
    PRINTER_NOTIFY_OPTIONS_TYPE unknownType{7, 0, 0, 0, 1, good};
    PRINTER_NOTIFY_OPTIONS_TYPE badField{JOB_NOTIFY_TYPE, 0, 0, 0, 1, beyond};
    // Claims one field but gives no array.
    PRINTER_NOTIFY_OPTIONS_TYPE noFields{JOB_NOTIFY_TYPE, 0, 0, 0, 1, nullptr};
    PRINTER_NOTIFY_OPTIONS_TYPE fine{JOB_NOTIFY_TYPE, 0, 0, 0, 1, good};
    struct Case {
        const char* what;
        HANDLE printer;
        DWORD filter;
        PRINTER_NOTIFY_OPTIONS options;
        bool withOptions;
        DWORD error;
    };
    const Case cases[] = {
        {"no filter", printer, 0, {}, false, ERROR_INVALID_PARAMETER},
        {"not a printer handle", reinterpret_cast<HANDLE>(0x1234), PRINTER_CHANGE_JOB, {}, false,
         ERROR_INVALID_HANDLE},
        {"options version 1", printer, PRINTER_CHANGE_JOB, {1, 0, 1, &fine}, true, ERROR_INVALID_PARAMETER},
        {"unknown type", printer, 0, {2, 0, 1, &unknownType}, true, ERROR_INVALID_PARAMETER},
        {"field past the last", printer, 0, {2, 0, 1, &badField}, true, ERROR_INVALID_PARAMETER},
        {"fields missing", printer, 0, {2, 0, 1, &noFields}, true, ERROR_INVALID_PARAMETER},
        {"types missing", printer, 0, {2, 0, 1, nullptr}, true, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // A writable copy, since the table is const and the call takes a plain pointer.
        PRINTER_NOTIFY_OPTIONS options = c.options;
        // Cleared so that an error left by the row before cannot satisfy this one, as several rows
        // expect the same code.
        SetLastError(0);
        EXPECT_EQ(FindFirstPrinterChangeNotification(c.printer, c.filter, 0, c.withOptions ? &options : nullptr),
                  INVALID_HANDLE_VALUE)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    HANDLE change = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, nullptr);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    DWORD word = 0;
    // A closed watch is refused by both the take and a second close.
    EXPECT_FALSE(FindNextPrinterChangeNotification(change, &word, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindClosePrinterChangeNotification(change));
    ClosePrinter(printer);
}

}  // namespace
}  // namespace korv_test
