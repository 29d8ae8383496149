// Who may do what to which file: the rights a Windows workstation gives its
// folders out of the box. The rules go by the file's Windows path (tests
// run as root, so the host's permission bits say nothing):
//   - administrators and SYSTEM may do anything on drive C:;
//   - everyone reads, except inside another user's profile folder;
//   - the system's folders (WINDOWS, Program Files, Documents and Settings,
//     All Users) and files in the drive's root are written by administrators
//     only; WINDOWS\Temp and All Users' Application Data and Documents take
//     files from everyone;
//   - a user's profile folder is that user's (and the administrators');
//   - folders anyone made elsewhere are everyone's.
// Through a share, the rules of the share's computer apply to the caller as
// the user of that computer with the same name; the administrative shares
// (C$, ADMIN$) are for that computer's administrators only.
#include <optional>

#include "machine_internal.h"
#include "plat/network.h"
#include "win/error.h"

namespace plat::machine::detail {

namespace {

bool Is(const std::u16string& a, std::u16string_view b) { return EqualNoCase(a, b); }

// Profile folders that belong to no user.
bool SharedProfile(const std::u16string& name) {
    return Is(name, u"All Users") || Is(name, u"Default User") || Is(name, u"LocalService") ||
           Is(name, u"NetworkService");
}

}  // namespace

bool FileRightAllowed(const std::vector<std::u16string>& parts, const FileWho& who, FileNeed need, bool folder) {
    if (who.administrator) return true;
    const size_t n = parts.size();
    const bool profiles = n >= 1 && Is(parts[0], u"Documents and Settings");
    // A user's profile: theirs alone (the folder itself they may not
    // remove or rename).
    if (profiles && n >= 2 && !SharedProfile(parts[1])) {
        if (!Is(parts[1], who.user)) return false;
        return n > 2 || need == FileNeed::Read;
    }
    if (need == FileNeed::Read) return true;
    if (n == 0) return false;  // the drive's root itself
    if (Is(parts[0], u"WINDOWS")) return n >= 3 && Is(parts[1], u"Temp");
    if (Is(parts[0], u"Program Files")) return false;
    if (profiles)
        return n >= 4 && Is(parts[1], u"All Users") &&
               (Is(parts[2], u"Application Data") || Is(parts[2], u"Documents"));
    // In the root everyone makes folders, but only administrators place files.
    if (n == 1) return need == FileNeed::CreateFolder || (need == FileNeed::Write && folder);
    return true;
}

DWORD CheckFileRight(const std::u16string& windowsPath, FileNeed need, bool folder) {
    std::vector<std::u16string> parts;
    bool trailing = false;
    UncName unc;
    if (Normalize(windowsPath, parts, trailing, &unc) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
    FileWho who{CurrentUser(), IsAdministrator()};
    if (!unc.computer.empty()) {
        std::string root;
        std::u16string shareFolder;
        if (!network::MachineRoot(unc.computer, root) || !network::ShareFolder(root, unc.share, shareFolder))
            return ERROR_ACCESS_DENIED;
        // The caller counts as the user of that computer with its name.
        if (root != Root()) {
            Settings there;
            who.administrator = false;
            if (LoadSettings(root, there))
                for (const auto& u : there.users)
                    if (EqualNoCase(u.name, who.user)) who.administrator = u.administrator;
        }
        if ((Is(unc.share, u"C$") || Is(unc.share, u"ADMIN$")) && !who.administrator) return ERROR_ACCESS_DENIED;
        std::vector<std::u16string> below;
        if (Normalize(shareFolder, below, trailing) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
        below.insert(below.end(), parts.begin(), parts.end());
        parts = std::move(below);
    }
    return FileRightAllowed(parts, who, need, folder) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace plat::machine::detail
