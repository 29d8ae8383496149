// CFileFind and CFile::GetStatus over the kernel's file functions.
#include "mfc/file.h"

// Reads one match ahead: the first result waits in next_ and becomes current only with
// FindNextFile.
BOOL CFileFind::FindFile(LPCWSTR name) {
    Close();
    if (!name) name = u"*.*";
    find_ = ::FindFirstFileW(name, &next_);
    if (find_ == INVALID_HANDLE_VALUE) return FALSE;
    haveNext_ = true;
    CString path(name);
    int slash = path.ReverseFind(u'\\');
    // Keeps the last backslash: C:\Docs\*.txt gives C:\Docs\. Without one, -1 + 1 leaves the
    // folder empty.
    folder_ = path.Left(slash + 1);
    return TRUE;
}

// Returns whether another file follows, not whether this one is valid. With two matches the second
// call returns FALSE, yet current_ holds the second file.
BOOL CFileFind::FindNextFile() {
    if (!haveNext_) return FALSE;
    current_ = next_;
    haveNext_ = ::FindNextFileW(find_, &next_) != FALSE;
    return haveNext_;
}

void CFileFind::Close() {
    if (find_ != INVALID_HANDLE_VALUE) ::FindClose(find_);
    find_ = INVALID_HANDLE_VALUE;
    haveNext_ = false;
}

CString CFileFind::GetFilePath() const { return folder_ + current_.cFileName; }

BOOL CFile::GetStatus(LPCWSTR path, CFileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!path || !::GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return FALSE;
    status.m_ctime = CTime(data.ftCreationTime);
    status.m_atime = CTime(data.ftLastAccessTime);
    status.m_mtime = CTime(data.ftLastWriteTime);
    status.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Keeps the low eight attribute bits.
    status.m_attribute = static_cast<BYTE>(data.dwFileAttributes);
    DWORD n = ::GetFullPathNameW(path, MAX_PATH, status.m_szFullName, nullptr);
    // A result of MAX_PATH or more means the buffer was too small; the path as given is then
    // stored, cut to fit.
    if (n == 0 || n >= MAX_PATH) ::lstrcpynW(status.m_szFullName, path, MAX_PATH);
    return TRUE;
}
