// Files: finding entries (CFileFind) and a file's status (CFile::GetStatus).
#pragma once

#include "mfc/time.h"

class CFileFind {
  public:
    CFileFind() = default;
    ~CFileFind() { Close(); }
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a search; TRUE when something matches. A path without
    // wildcards finds the entry itself, so it tests that a folder exists.
    BOOL FindFile(LPCWSTR name = u"*.*");
    // Moves to the next match (call it before looking at the first); FALSE
    // when the match it moved to is the last one.
    BOOL FindNextFile();
    void Close();

    BOOL IsDirectory() const { return (current_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    CString GetFileName() const { return current_.cFileName; }
    CString GetFilePath() const;

  private:
    HANDLE find_ = INVALID_HANDLE_VALUE;
    bool haveNext_ = false;
    WIN32_FIND_DATAW next_{};
    WIN32_FIND_DATAW current_{};
    CString folder_;  // the search's folder with its trailing backslash
};

struct CFileStatus {
    CTime m_ctime;  // creation
    CTime m_mtime;  // last write
    CTime m_atime;  // last access
    ULONGLONG m_size = 0;
    BYTE m_attribute = 0;
    WCHAR m_szFullName[MAX_PATH] = {};
};

class CFile {
  public:
    // A file's or folder's status; FALSE when it does not exist.
    static BOOL GetStatus(LPCWSTR path, CFileStatus& status);
};
