// The file checks: the model's data file, and every file its
// [KORVFileConfig] section lists, where the entry says, with the expected
// version, time stamp and size. Faults are shown and logged; no repair is
// offered (the summary asks to install the driver again).
#include <string_view>
#include <vector>

#include "dialogs.h"
#include "plat/handles.h"
#include "resource.h"
#include "trouble_shooter.h"
#include "win/resource.h"

namespace {

// The carriage return is in the set because lines are cut at the line feed only and would
// otherwise keep it on their last token.
constexpr LPCWSTR kEntryDelimiters = u" ,\t\n\r";
// Half a day more than a day either way: time zones and daylight saving of
// the machine that built the package.
constexpr time_t kTimeWindowSeconds = 90000;
constexpr int kEntryTokens = 12;
constexpr int kMaxVersionChars = 31;

// A decimal number as the C library reads one: leading blanks, a sign,
// digits up to the first other character; 0 when there are none.
long Decimal(LPCWSTR text) {
    if (!text) return 0;
    while (*text == u' ' || *text == u'\t') ++text;
    bool negative = *text == u'-';
    if (*text == u'-' || *text == u'+') ++text;
    long long value = 0;
    // Digits past the limit are read over without being added, so the sum cannot overflow:
    // "99999999999" gives 2147483647.
    for (; *text >= u'0' && *text <= u'9'; ++text)
        if (value < 0x7FFFFFFF) value = value * 10 + (*text - u'0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    return static_cast<long>(negative ? -value : value);
}

// A version text of four numbers parted by three points.
bool VersionWellFormed(LPCWSTR version) {
    // Only the length and the number of points are tested, not the digits. SplitVersion reads a
    // group without digits as 0.
    int points = 0, length = 0;
    for (LPCWSTR p = version; *p; ++p, ++length)
        if (*p == u'.') ++points;
    return length <= kMaxVersionChars && points >= 3;
}

void SplitVersion(LPCWSTR version, long parts[4]) {
    LPCWSTR p = version;
    for (int i = 0; i < 4; ++i) {
        parts[i] = Decimal(p);
        while (*p && *p != u'.') ++p;
        if (*p == u'.') ++p;
    }
}

}  // namespace

// Replaces the first directory by three points: "C:\Windows\System32\a.dll" becomes
// "C:\...\System32\a.dll". A path with fewer than two backslashes comes back unchanged.
CString ShortenedPath(const CString& path) {
    int first = path.Find(u'\\');
    int second = first >= 0 ? path.Find(u'\\', first + 1) : -1;
    if (second < 0) return path;
    return path.Left(first + 1) + u"..." + path.Mid(second);
}

int TroubleShooterApp::CheckDataFilePresent() {
    // Access 0 asks for neither reading nor writing, as only the existence of the file matters
    // here.
    HANDLE file = ::CreateFileW(ModelDataFile(szDriverName), 0, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        bAllFilesExpected = FALSE;
        return 0;
    }
    ::CloseHandle(file);
    return 1;
}

// Answers 0 only when the user chose Exit in one of the fault dialogs. A data file that cannot be
// read or has no section answers 1, so the sequence goes on.
int TroubleShooterApp::LoadFileConfigSection() {
    HANDLE file =
        ::CreateFileW(ModelDataFile(szDriverName), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD size = ::GetFileSize(file, nullptr);
    // A data file is a few kilobytes; anything huge is not one.
    if (size == INVALID_FILE_SIZE || size > (4u << 20)) {
        ::CloseHandle(file);
        return 1;
    }
    std::vector<char> bytes(static_cast<size_t>(size) + 1, 0);
    DWORD read = 0;
    BOOL ok = size == 0 || ::ReadFile(file, bytes.data(), size, &read, nullptr);
    ::CloseHandle(file);
    if (!ok || read != size) return 1;

    int chars = size ? ::MultiByteToWideChar(::GetACP(), 0, bytes.data(), static_cast<int>(size),
                                             nullptr, 0)
                     : 0;
    // The conversion is given an explicit length and so writes no terminator; the extra zeroed
    // element supplies it. An empty file becomes an empty text.
    std::vector<WCHAR> text(static_cast<size_t>(chars) + 1, 0);
    if (chars)
        ::MultiByteToWideChar(::GetACP(), 0, bytes.data(), static_cast<int>(size), text.data(),
                              chars);

    CString all(text.data());
    // The opening bracket is left out of the search text on purpose: the search for the next '['
    // starts at this position and must find the following section, not this one's own bracket.
    int at = all.Find(u"KORVFileConfig]");
    // No section: nothing to examine, nothing to say.
    if (at < 0) return 1;
    int next = all.Find(u'[', at);
    if (next >= 0) all = all.Left(next);
    int close = all.Find(u']', at);
    CString section = all.Mid(close + 1);

    int answer = CheckConfiguredFiles(section);
    // The flag may already have been cleared by an earlier check, so the good news is logged only
    // if nothing has been found wrong so far and the walk was not ended by Exit.
    if (answer && bAllFilesExpected) Log(LoadText(IDS_FILES_EXPECTED) + u"\r\n");
    return answer;
}

// Walks the section line by line and examines each listed file in up to three directories. Answers
// 0 as soon as the user chooses Exit, else 1. Faults do not change the answer; they go into
// bResultFlags, bAllFilesExpected and the log.
int TroubleShooterApp::CheckConfiguredFiles(LPCWSTR section) {
    FileMissingDialog missing;
    WCHAR system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    const CString driverDir = CString(system) + u"\\spool\\drivers\\w32x86\\3";
    const CString drivers = CString(system) + u"\\drivers";

    // One entry per line; each line is cut into tokens on its own, so a
    // short line can never take tokens of the next.
    CString text(section ? section : u"");
    int start = 0;
    // The comparison includes the length so that a last line without a line feed is still handled;
    // start is then set one past the length to end the loop.
    while (start <= text.GetLength()) {
        int end = text.Find(u'\n', start);
        CString line = end < 0 ? text.Mid(start) : text.Mid(start, end - start);
        start = end < 0 ? text.GetLength() + 1 : end + 1;

        std::vector<CString> tokens;
        // Tokens are copied into CStrings because the returned pointers refer to the tokenizer's
        // copy, which the next line replaces.
        for (LPWSTR t = NextToken(line, kEntryDelimiters, tokens_); t;
             t = NextToken(nullptr, kEntryDelimiters, tokens_))
            tokens.emplace_back(t);
        if (tokens.empty() || tokens[0].GetAt(0) == u';') continue;  // empty or a comment
        // Tokens count from 0: name, "=", three that are not used here, three directory codes (5
        // to 7), size (8), time (9), date (10), version (11). Lines of any other shape are skipped
        // silently.
        if (static_cast<int>(tokens.size()) != kEntryTokens || tokens[1] != u"=") continue;
        const CString& fileName = tokens[0];
        const CString& sizeToken = tokens[8];
        const CString& version = tokens[11];
        if (!IsPlainName(fileName) || !VersionWellFormed(version)) continue;
        // The date goes first to match the order of the stamp that CompareConfiguredFile builds
        // and the order in which it reads the fields.
        const CString dateTime = tokens[10] + u" " + tokens[9];

        for (int d = 5; d <= 7; ++d) {
            const CString& code = tokens[d];
            CString dir;
            if (code == u"W32_3")
                dir = driverDir;
            else if (code == u"SYS32")
                dir = system;
            else if (code == u"DRV")
                dir = drivers;
            else
                continue;  // "W32" is known but not examined; others are not known
            const CString path = dir + u"\\" + fileName;

            HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            // Any failure to open counts as missing, not just absence. Exit ends the whole walk,
            // but only after the fault is flagged and logged; any other answer goes on to the next
            // directory code.
            if (file == INVALID_HANDLE_VALUE) {
                bAllFilesExpected = FALSE;
                missing.m_text = ShortenedPath(path);
                INT_PTR result = missing.DoModal();
                bResultFlags |= RESULT_SETTINGS_INCORRECT | RESULT_REINSTALL;
                Log(CString(u"ERROR:") + Printf(IDS_MISSING, path) + u"\r\n");
                if (result == IDC_FILE_MISSING_EXIT) return 0;
                continue;
            }
            ::CloseHandle(file);

            WCHAR current[kValuesLineChars] = {};
            // The answer is 0 for an accepted file, -1 for one that could not be examined, and
            // otherwise the id that ended the mismatch dialog. Neither 0 nor -1 is logged.
            int result = CompareConfiguredFile(path, sizeToken, version, dateTime, current);
            CString expected;
            FormatFileValuesLine(0, version, dateTime, static_cast<DWORD>(Decimal(sizeToken)),
                                 expected);
            // The OK command counts as Continue: a file that was shown as
            // wrong is never left unreported.
            if (result == IDC_MISMATCH_CONTINUE || result == IDC_MISMATCH_EXIT || result == IDOK) {
                bAllFilesExpected = FALSE;
                bResultFlags |= RESULT_SETTINGS_INCORRECT | RESULT_REINSTALL;
                Log(CString(u"ERROR:") + path + u"\r\n");
                Log(current);
                Log(expected);
                if (result == IDC_MISMATCH_EXIT) return 0;
            }
        }
    }
    return 1;
}

// Compares the version first, then the time stamp, then the size, and shows at most one dialog for
// the first difference. The caller logs currentLine, so it is filled before any dialog opens; it
// must hold kValuesLineChars characters.
int TroubleShooterApp::CompareConfiguredFile(LPCWSTR path, LPCWSTR size, LPCWSTR version,
                                             LPCWSTR dateTime, LPWSTR currentLine) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD fileSize = ::GetFileSize(file, nullptr);
    ::CloseHandle(file);
    if (fileSize == INVALID_FILE_SIZE) return -1;
    CFileStatus status;
    if (!CFile::GetStatus(path, status)) return -1;
    const CString stamp = status.m_mtime.Format(u"%Y/%m/%d %H:%M:%S");

    FileMismatchDialog dialog;
    dialog.m_message = Printf(IDS_UNEXPECTED_VERSION, ShortenedPath(path));
    dialog.m_currentLabel = LoadText(IDS_LABEL_CURRENT_VERSION);
    dialog.m_expectedLabel = LoadText(IDS_LABEL_EXPECTED_VERSION);
    dialog.m_expectedValue = version;
    // The dialog starts with the version wording; the size and time branches below replace all its
    // texts before showing it.
    auto show = [&] { return static_cast<int>(dialog.DoModal()); };
    auto writeCurrent = [&](LPCWSTR versionText) {
        CString line;
        FormatFileValuesLine(1, versionText, stamp, fileSize, line);
        ::lstrcpynW(currentLine, line, kValuesLineChars);
    };

    long expected[4] = {};
    SplitVersion(version, expected);
    // An expected version of all zeros means that there is none to compare, so the check goes
    // straight to the time stamp.
    const bool noVersion =
        expected[0] == 0 && expected[1] == 0 && expected[2] == 0 && expected[3] == 0;
    if (noVersion) {
        writeCurrent(u"00.00.00.00");
    } else {
        DWORD handle = 0;
        DWORD infoSize = ::GetFileVersionInfoSizeW(path, &handle);
        std::vector<BYTE> info(infoSize ? infoSize : 1);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        // The order of the tests matters: fixed is set only by a successful query, and it points
        // into info. A file without version information is shown as a mismatch with version zero.
        if (!infoSize || !::GetFileVersionInfoW(path, 0, infoSize, info.data()) ||
            !::VerQueryValueW(info.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &fixedSize) ||
            !fixed || fixedSize < sizeof(VS_FIXEDFILEINFO)) {
            dialog.m_currentValue = u"00.00.00.00";
            writeCurrent(u"00.00.00.00");
            return show();
        }
        const long parts[4] = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                               HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
        CString text;
        text.Format(u"%d.%2.2d.%d.%3.3d", static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                    static_cast<int>(parts[2]), static_cast<int>(parts[3]));
        writeCurrent(text);
        dialog.m_currentValue = text;
        for (int i = 0; i < 4; ++i) {
            if (parts[i] > expected[i]) return 0;  // newer: accepted as it is
            if (parts[i] < expected[i]) return show();
        }
    }

    // The time stamp, read with its own tokenizer state so that the
    // section walk keeps its place.
    TokenizerState state;
    InitTokenizer(state);
    // "1999/05/06 10:20:30" fills 1999, 5, 6, 10, 20, 30. Fields the text lacks stay 0.
    int fields[6] = {};
    LPWSTR t = NextToken(dateTime, u" /:", state);
    for (int i = 0; i < 6 && t; ++i, t = NextToken(nullptr, u" /:", state))
        fields[i] = static_cast<int>(Decimal(t));
    FreeTokenizer(state);
    // Two-digit years belong to the 1900s: 99 becomes 1999.
    int year = fields[0] < 1970 ? fields[0] + 1900 : fields[0];
    const CTime expectedTime(year, fields[1], fields[2], fields[3], fields[4], fields[5], -1);
    // The window is 25 hours each way, ends included: for noon on 2 May it runs from 11:00 on 1
    // May to 13:00 on 3 May.
    const CTime earliest = expectedTime - CTimeSpan(kTimeWindowSeconds);
    const CTime latest = expectedTime + CTimeSpan(kTimeWindowSeconds);
    const CTime fileTime = status.m_mtime;

    if (fileTime >= earliest && fileTime <= latest) {
        // The size must match exactly, and it is compared only when the time stamp lies within the
        // window.
        if (static_cast<long>(fileSize) == Decimal(size)) return 0;
        dialog.m_message = Printf(IDS_UNEXPECTED_SIZE, ShortenedPath(path));
        dialog.m_currentLabel = LoadText(IDS_CURRENT_SIZE);
        dialog.m_expectedLabel = LoadText(IDS_EXPECTED_SIZE);
        dialog.m_currentValue.Format(u"%d", static_cast<int>(fileSize));
        dialog.m_expectedValue = size;
        return show();
    }
    // A later stamp is accepted when no version is expected, or when the expected one starts with
    // 0 and has a second part other than 0, such as 0.5.0.0. An earlier stamp is always shown.
    if (fileTime > latest && (noVersion || (expected[0] == 0 && expected[1] != 0))) return 0;

    dialog.m_message = Printf(IDS_UNEXPECTED_TIME, ShortenedPath(path));
    dialog.m_currentLabel = LoadText(IDS_LABEL_CURRENT_TIME);
    dialog.m_expectedLabel = LoadText(IDS_LABEL_EXPECTED_TIME);
    dialog.m_currentValue = stamp;
    dialog.m_expectedValue = dateTime;
    return show();
}
