// File dialogs answered by the scripted user. Nothing is shown; each call
// is recorded for the tests. Help and sounds are in sound_help.cpp.
#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include "plat/scripted_user.h"
#include "user_internal.h"
#include "win/error.h"
#include "win/file.h"
#include "win/resource.h"

namespace script = plat::user::script;

namespace {

struct Answer {
    std::u16string path;
    DWORD filterIndex;
};

struct CommonState {
    std::mutex mu;
    std::deque<Answer> answers;
    std::vector<script::FileDialogRecord> dialogs;
};

CommonState& C() {
    static CommonState* s = new CommonState;
    return *s;
}

thread_local DWORD t_dialogError = 0;

// Strings are read up to a bound, so a missing terminator cannot run on.
constexpr size_t kMaxText = 0x8000;

std::u16string Text(LPCWSTR s) {
    std::u16string out;
    if (!s) return out;
    for (size_t i = 0; i < kMaxText && s[i]; i++) out.push_back(s[i]);
    return out;
}

// "text\0patterns\0...\0\0" as pairs.
std::vector<std::pair<std::u16string, std::u16string>> Filters(LPCWSTR f) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    if (!f) return out;
    size_t at = 0;
    while (at < kMaxText && f[at]) {
        std::u16string text = Text(f + at);
        at += text.size() + 1;
        std::u16string patterns = Text(f + at);
        at += patterns.size() + 1;
        bool last = patterns.empty();
        out.emplace_back(std::move(text), std::move(patterns));
        if (last) break;
    }
    return out;
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The user browsed to the chosen file's folder, which the dialog leaves as
// the process's current folder; with OFN_NOCHANGEDIR it puts the old one
// back. A folder that cannot be current (a UNC path, a missing one) leaves
// the current folder as it was.
void FollowChosenFolder(std::u16string folder, bool restore) {
    if (folder.empty() || restore) return;
    if (folder.size() > 3 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    DWORD error = GetLastError();
    SetCurrentDirectoryW(folder.c_str());
    SetLastError(error);
}

BOOL FileDialog(LPOPENFILENAMEW ofn, bool save) {
    t_dialogError = 0;
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
        t_dialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        t_dialogError = CDERR_INITIALIZATION;
        return FALSE;
    }
    script::FileDialogRecord rec;
    rec.save = save;
    rec.owner = ofn->hwndOwner;
    rec.title = Text(ofn->lpstrTitle);
    rec.initialDir = Text(ofn->lpstrInitialDir);
    rec.fileName.assign(ofn->lpstrFile, std::find(ofn->lpstrFile, ofn->lpstrFile + ofn->nMaxFile, u'\0'));
    rec.defaultExt = Text(ofn->lpstrDefExt);
    rec.filters = Filters(ofn->lpstrFilter);
    rec.filterIndex = ofn->nFilterIndex;
    rec.flags = ofn->Flags;
    Answer a{u"", 0};
    {
        std::lock_guard lock(C().mu);
        if (!C().answers.empty()) {
            a = C().answers.front();
            C().answers.pop_front();
        }
    }
    std::u16string path = a.path;
    if (!path.empty()) {
        size_t slash = path.find_last_of(u"\\/");
        size_t name = slash == std::u16string::npos ? 0 : slash + 1;
        // A name typed without an extension takes the default one.
        if (!rec.defaultExt.empty() && path.find(u'.', name) == std::u16string::npos) path += u"." + rec.defaultExt;
        std::u16string folder = name ? path.substr(0, name - 1) : u"";
        bool refused = (!save && (ofn->Flags & OFN_FILEMUSTEXIST) && !Exists(path)) ||
                       ((ofn->Flags & OFN_PATHMUSTEXIST) && !folder.empty() && !Exists(folder));
        if (refused) path.clear();
    }
    rec.answered = !path.empty();
    {
        std::lock_guard lock(C().mu);
        C().dialogs.push_back(rec);
    }
    if (path.empty()) return FALSE;  // cancelled: no error
    if (path.size() + 1 > ofn->nMaxFile) {
        // Too small: the first character holds the size needed.
        t_dialogError = FNERR_BUFFERTOOSMALL;
        if (ofn->nMaxFile >= 2) ofn->lpstrFile[0] = static_cast<WCHAR>(std::min<size_t>(path.size() + 1, 0xFFFF));
        return FALSE;
    }
    std::copy(path.begin(), path.end(), ofn->lpstrFile);
    ofn->lpstrFile[path.size()] = 0;
    size_t slash = path.find_last_of(u"\\/");
    size_t name = slash == std::u16string::npos ? 0 : slash + 1;
    FollowChosenFolder(path.substr(0, name), (ofn->Flags & OFN_NOCHANGEDIR) != 0);
    size_t dot = path.find_last_of(u'.');
    ofn->nFileOffset = static_cast<WORD>(name);
    ofn->nFileExtension = static_cast<WORD>(dot != std::u16string::npos && dot >= name ? dot + 1 : 0);
    if (a.filterIndex) ofn->nFilterIndex = a.filterIndex;
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
        std::u16string title = path.substr(name);
        size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        std::copy(title.begin(), title.begin() + static_cast<long>(n), ofn->lpstrFileTitle);
        ofn->lpstrFileTitle[n] = 0;
    }
    return TRUE;
}

}  // namespace

namespace plat::user_impl {

void SetDialogError(DWORD error) { t_dialogError = error; }

void ResetCommonDialogs() {
    std::lock_guard lock(C().mu);
    C().answers.clear();
    C().dialogs.clear();
    ResetSoundAndHelp();
}

}  // namespace plat::user_impl

BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW ofn) { return FileDialog(ofn, false); }
BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW ofn) { return FileDialog(ofn, true); }
DWORD WINAPI CommDlgExtendedError(void) { return t_dialogError; }

void script::AnswerFileDialog(std::u16string path, DWORD filterIndex) {
    std::lock_guard lock(C().mu);
    C().answers.push_back(Answer{std::move(path), filterIndex});
}

std::vector<script::FileDialogRecord> script::FileDialogs() {
    std::lock_guard lock(C().mu);
    return C().dialogs;
}
