// FormatMessageW: a message text (the caller's string, a module's message
// table or the system's own texts) with its inserts %1..%99 filled in, each
// by its own printf conversion (%1!d!; plain %1 is %1!s!), and the escapes
// %0 %n %r %t %% %. %! and "% " worked out.
#include "win/format_message.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "plat/text_format.h"
#include "win/error.h"
#include "win/locale.h"
#include "win/memory.h"
#include "win/module.h"
#include "win/resource.h"

namespace {

// ReadInsert takes at most two digits and the first is never 0, so insert numbers stay within 1 to
// 99.
constexpr int kMaxInsert = 99;
// '*' in a conversion takes up to two more arguments after the insert's own.
constexpr size_t kSlots = kMaxInsert + 3;

// One insert found in the text: its number and its conversion ("s" when
// none is given).
struct Insert {
    // Starts at 1 in a parsed insert, so code that indexes slots has to subtract 1.
    int number = 0;
    std::u16string spec;
};

// Reads "%N[!spec!]" at p (p just after '%', on a digit 1-9); advances p.
// Numbers take at most two digits, so "%100" is insert 10 and a '0'.
// A '!' without its closing '!' is a malformed text.
std::optional<Insert> ReadInsert(const WCHAR*& p, const WCHAR* end) {
    // On success p ends up just past the whole insert, so both passes in Compose step back by one
    // before their loop increment. For "%1!08x!" p starts on the '1', the number becomes 1, the
    // spec "08x", and p lands after the second '!'.
    Insert ins;
    ins.number = *p++ - u'0';
    // A second digit is taken greedily: "%12" gives 1 * 10 + 2 = 12. A digit meant as plain text
    // after a one-digit insert is therefore read as part of the number.
    if (p < end && *p >= u'0' && *p <= u'9') ins.number = ins.number * 10 + (*p++ - u'0');
    if (p < end && *p == u'!') {
        const WCHAR* close = std::find(p + 1, end, u'!');
        // An empty "!!" is refused as well as an unclosed one, so a spec that comes out of here
        // always has at least one character.
        if (close == end || close == p + 1) return std::nullopt;
        ins.spec.assign(p + 1, close);
        p = close + 1;
    } else {
        // Filling in the default here lets KindsOf and the formatter treat a plain "%1" exactly
        // like "%1!s!".
        ins.spec = u"s";
    }
    return ins;
}

// The ways an argument can be pulled off a va_list. The wrong one would read the wrong size and
// could shift every argument after it.
enum class Kind { Int, Int64, Pointer };

// What the arguments of one conversion are: its '*'s (32-bit each), then
// its value.
struct ArgKinds {
    int stars = 0;
    Kind value = Kind::Pointer;
};

// Classifies a conversion by its last character, with flags, width and precision ignored except
// for their '*'s. "*.*s" gives two stars and a pointer, "I64x" no stars and a 64-bit integer, "ld"
// a 32-bit integer, since a single 'l' does not widen the value.
ArgKinds KindsOf(std::u16string_view spec) {
    ArgKinds k;
    k.stars = static_cast<int>(std::count(spec.begin(), spec.end(), u'*'));
    WCHAR type = spec.empty() ? u's' : spec.back();
    bool wide64 = spec.find(u"I64") != std::u16string_view::npos ||
                  spec.find(u"ll") != std::u16string_view::npos;
    // Pointer conversions are settled before the 64-bit prefix is looked at; the prefix matters
    // only to the types that fall to the default.
    switch (type) {
        case u's':
        case u'S':
        case u'p':
            k.value = Kind::Pointer;
            break;
        default:
            k.value = wide64 ? Kind::Int64 : Kind::Int;
            break;
    }
    return k;
}

// Insert values by number (slot 0 is insert 1), handed to the formatter
// from a start slot on, so "%2!*d!" reads the width from insert 2 and the
// value from insert 3.
class SlotArgs final : public plat::text::PrintfArgs {
  public:
    // Only a reference to the slots is kept, so the array must outlive this object. Compose makes
    // a fresh one for each insert, which is what lets the same argument be formatted more than
    // once.
    SlotArgs(const std::array<uint64_t, kSlots>& slots, size_t start)
        : slots_(slots), next_(start) {}
    // The narrowing keeps the low 32 bits, which brings back the sign of a value Compose stored
    // zero-extended: 0xFFFFFFFF in the slot comes out as -1.
    int32_t Int() override { return static_cast<int32_t>(Take()); }
    int64_t Int64() override { return static_cast<int64_t>(Take()); }
    const void* Pointer() override {
        return reinterpret_cast<const void*>(static_cast<uintptr_t>(Take()));
    }

  private:
    // Each call moves on by one slot, whatever type was asked for. A conversion with so many '*'s
    // that it runs past the last slot reads zeros instead of memory beyond the array.
    uint64_t Take() { return next_ < slots_.size() ? slots_[next_++] : 0; }
    const std::array<uint64_t, kSlots>& slots_;
    size_t next_;
};

// ---- The system's own texts ----

struct SystemMessage {
    // Ids are compared one by one in SystemText, so the table needs no particular order; if an id
    // were listed twice, the first entry would win.
    DWORD id;
    const char16_t* text;
};

// These texts go through Compose like any other, so a '%' in one is live. The text for
// ERROR_MR_MID_NOT_FOUND names %1 and %2, and asking for it without arguments fails unless
// FORMAT_MESSAGE_IGNORE_INSERTS is set. New entries should leave out the closing line break, which
// SystemText adds.
constexpr SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough storage is available to process this command."},
    {ERROR_NOT_ENOUGH_QUOTA, u"Not enough quota is available to process this command."},
    {ERROR_BAD_FORMAT, u"An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DATA, u"The data is invalid."},
    {ERROR_OUTOFMEMORY, u"Not enough storage is available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, u"The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, u"There are no more files."},
    {ERROR_BAD_UNIT, u"The system cannot find the device specified."},
    {ERROR_NOT_READY, u"The device is not ready."},
    {ERROR_BAD_LENGTH, u"The program issued a command but the command length is incorrect."},
    {ERROR_WRITE_FAULT, u"The system cannot write to the specified device."},
    {ERROR_READ_FAULT, u"The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     u"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     u"The process cannot access the file because another process has locked a portion of the "
     u"file."},
    {ERROR_HANDLE_EOF, u"Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_BAD_NETPATH, u"The network path was not found."},
    {ERROR_PRINT_CANCELLED, u"Your file waiting to be printed was deleted."},
    {ERROR_NETWORK_ACCESS_DENIED, u"Network access is denied."},
    {ERROR_BAD_NET_NAME, u"The network name cannot be found."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    {ERROR_OPEN_FAILED, u"The system cannot open the device or file specified."},
    {ERROR_BUFFER_OVERFLOW, u"The file name is too long."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_BAD_DRIVER_LEVEL, u"The system does not support the command requested."},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
    {ERROR_SEM_TIMEOUT, u"The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_INVALID_LEVEL, u"The system call level is not correct."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK,
     u"An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
    {ERROR_NOT_LOCKED, u"The segment is already unlocked."},
    {ERROR_BAD_PATHNAME, u"The specified path is invalid."},
    {ERROR_BUSY, u"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, u"The program is not a valid application."},
    {ERROR_ENVVAR_NOT_FOUND, u"The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
    {ERROR_NO_DATA, u"The pipe is being closed."},
    {ERROR_MORE_DATA, u"More data is available."},
    {ERROR_NO_MORE_ITEMS, u"No more data is available."},
    {ERROR_DIRECTORY, u"The directory name is invalid."},
    {ERROR_NOT_OWNER, u"Attempt to release mutex not owned by caller."},
    {ERROR_TOO_MANY_POSTS, u"Too many posts were made to a semaphore."},
    {ERROR_PARTIAL_COPY,
     u"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {ERROR_MR_MID_NOT_FOUND,
     u"The system cannot find message text for message number 0x%1 in the message file for %2."},
    {ERROR_INVALID_ADDRESS, u"Attempt to access invalid address."},
    {ERROR_ARITHMETIC_OVERFLOW, u"Arithmetic result exceeded 32 bits."},
    {ERROR_PIPE_CONNECTED, u"There is a process on other end of the pipe."},
    {ERROR_OPERATION_ABORTED,
     u"The I/O operation has been aborted because of either a thread exit or an application "
     u"request."},
    {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, u"Invalid access to memory location."},
    {ERROR_CAN_NOT_COMPLETE, u"Cannot complete this function."},
    {ERROR_INVALID_FLAGS, u"Invalid flags."},
    {ERROR_NO_TOKEN, u"An attempt was made to reference a token that does not exist."},
    {ERROR_CANTOPEN, u"The configuration registry key could not be opened."},
    {ERROR_CANTREAD, u"The configuration registry key could not be read."},
    {ERROR_CANTWRITE, u"The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT, u"The configuration registry database is corrupt."},
    {ERROR_REGISTRY_IO_FAILED, u"An I/O operation initiated by the registry failed unrecoverably."},
    {ERROR_KEY_DELETED,
     u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_CHILD_MUST_BE_VOLATILE, u"Cannot create a stable subkey under a volatile parent key."},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     u"The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_NO_THREAD, u"A thread could not be created for the service."},
    {ERROR_SERVICE_ALREADY_RUNNING, u"An instance of the service is already running."},
    {ERROR_SERVICE_DOES_NOT_EXIST,
     u"The specified service does not exist as an installed service."},
    {ERROR_SERVICE_NOT_ACTIVE, u"The service has not been started."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, u"The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, u"The specified service already exists."},
    {ERROR_NO_UNICODE_TRANSLATION,
     u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_DLL_INIT_FAILED, u"A dynamic link library (DLL) initialization routine failed."},
    {ERROR_INVALID_DLL, u"One of the library files needed to run this application is damaged."},
    {ERROR_NOT_FOUND, u"Element not found."},
    {ERROR_CANCELLED, u"The operation was canceled by the user."},
    {ERROR_CONNECTION_REFUSED, u"The remote computer refused the network connection."},
    {ERROR_NOT_ALL_ASSIGNED,
     u"Not all privileges or groups referenced are assigned to the caller."},
    {ERROR_NO_SUCH_PRIVILEGE, u"A specified privilege does not exist."},
    {ERROR_PRIVILEGE_NOT_HELD, u"A required privilege is not held by the client."},
    {ERROR_INVALID_WINDOW_HANDLE, u"Invalid window handle."},
    {ERROR_INVALID_MENU_HANDLE, u"Invalid menu handle."},
    {ERROR_INVALID_CURSOR_HANDLE, u"Invalid cursor handle."},
    {ERROR_TLW_WITH_WSCHILD, u"Cannot create a top-level child window."},
    {ERROR_CANNOT_FIND_WND_CLASS, u"Cannot find window class."},
    {ERROR_WINDOW_OF_OTHER_THREAD, u"Invalid window; it belongs to other thread."},
    {ERROR_CLASS_ALREADY_EXISTS, u"Class already exists."},
    {ERROR_CLASS_DOES_NOT_EXIST, u"Class does not exist."},
    {ERROR_CLASS_HAS_WINDOWS, u"Class still has open windows."},
    {ERROR_INVALID_INDEX, u"Invalid index."},
    {ERROR_CONTROL_ID_NOT_FOUND, u"Control ID not found."},
    {ERROR_INVALID_THREAD_ID, u"Invalid thread identifier."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    {RPC_S_SERVER_UNAVAILABLE, u"The RPC server is unavailable."},
    {RPC_S_CALL_FAILED, u"The remote procedure call failed."},
    {ERROR_INVALID_USER_BUFFER,
     u"The supplied user buffer is not valid for the requested operation."},
    {ERROR_UNKNOWN_PORT, u"The specified port is unknown."},
    {ERROR_UNKNOWN_PRINTER_DRIVER, u"The printer driver is unknown."},
    {ERROR_UNKNOWN_PRINTPROCESSOR, u"The print processor is unknown."},
    {ERROR_INVALID_SEPARATOR_FILE, u"The specified separator file is invalid."},
    {ERROR_INVALID_PRIORITY, u"The specified priority is invalid."},
    {ERROR_INVALID_PRINTER_NAME, u"The printer name is invalid."},
    {ERROR_PRINTER_ALREADY_EXISTS, u"The printer already exists."},
    {ERROR_INVALID_PRINTER_COMMAND, u"The printer command is invalid."},
    {ERROR_INVALID_DATATYPE, u"The specified datatype is invalid."},
    {ERROR_INVALID_ENVIRONMENT, u"The environment specified is invalid."},
    {ERROR_RESOURCE_DATA_NOT_FOUND,
     u"The specified image file did not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND,
     u"The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND,
     u"The specified resource name cannot be found in the image file."},
    {ERROR_RESOURCE_LANG_NOT_FOUND,
     u"The specified resource language ID cannot be found in the image file."},
    {ERROR_INVALID_FORM_NAME, u"The specified form name is invalid."},
    {ERROR_INVALID_FORM_SIZE, u"The specified form size is invalid."},
    {ERROR_ALREADY_WAITING, u"The specified printer handle is already being waited on."},
    {ERROR_PRINTER_DELETED, u"The specified printer has been deleted."},
    {ERROR_INVALID_PRINTER_STATE, u"The state of the printer is invalid."},
    {ERROR_UNKNOWN_PRINT_MONITOR, u"The specified print monitor is unknown."},
    {ERROR_PRINTER_DRIVER_IN_USE, u"The specified printer driver is currently in use."},
    {ERROR_SPOOL_FILE_NOT_FOUND, u"The spool file was not found."},
    {ERROR_SPL_NO_STARTDOC, u"A StartDocPrinter call was not issued."},
    {ERROR_SPL_NO_ADDJOB, u"An AddJob call was not issued."},
    {ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED,
     u"The specified print processor has already been installed."},
    {ERROR_PRINT_MONITOR_ALREADY_INSTALLED,
     u"The specified print monitor has already been installed."},
    {ERROR_INVALID_PRINT_MONITOR,
     u"The specified print monitor does not have the required functions."},
    {ERROR_PRINT_MONITOR_IN_USE, u"The specified print monitor is currently in use."},
    {ERROR_PRINTER_HAS_JOBS_QUEUED,
     u"The requested operation is not allowed when there are jobs queued to the printer."},
};

// System texts end with a line break, as message tables keep them.
std::optional<std::u16string> SystemText(DWORD id) {
    // An id that is not listed gives nullopt rather than an empty text, so the caller can tell an
    // unknown id and report it.
    for (const auto& m : kSystemMessages)
        if (m.id == id) return std::u16string(m.text) + u"\r\n";
    return std::nullopt;
}

// Accepts 0, neutral and any English sublanguage: 0x0409 has primary language 0x09 and passes,
// 0x0407 has 0x07 and does not. The answer gates both module and system lookups, but does not
// choose between texts.
bool LanguageKnown(DWORD lang) {
    if (lang == 0) return true;
    WORD primary = PRIMARYLANGID(static_cast<WORD>(lang));
    // The cast to WORD above drops the high bits, so without the range check 0x10409 would pass as
    // 0x0409.
    return lang <= 0xFFFF && (primary == LANG_NEUTRAL || primary == LANG_ENGLISH);
}

// A module's message table (RT_MESSAGETABLE 1): blocks of (low id, high
// id, offset to entries); an entry is (u16 length with its header, u16
// flags, text), flags 1 for UTF-16, else code page bytes. Every read is
// checked against the resource's size.
enum class TableAnswer { Found, NoTable, NoMessage };

// Finds the block whose id range covers the message, then walks that block's entries from its low
// id up. `text` is written only when the answer is Found. The two failures are kept apart because
// FormatMessageW reports different errors for them.
TableAnswer ModuleText(HMODULE module, DWORD id, std::u16string& text) {
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MESSAGETABLE);
    if (!res) return TableAnswer::NoTable;
    HGLOBAL loaded = LoadResource(module, res);
    const auto* base = static_cast<const uint8_t*>(LockResource(loaded));
    DWORD size = SizeofResource(module, res);
    // The first four bytes hold the block count, so a resource too short for them is treated as if
    // there were no table.
    if (!base || size < 4) return TableAnswer::NoTable;
    // Copying through memcpy avoids unaligned reads, since an offset from the table may be any
    // number. These helpers check nothing themselves; each caller must have compared the position
    // with `size` first.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, base + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, base + at, 2);
        return v;
    };
    uint32_t blocks = u32(0);
    // Dividing instead of multiplying keeps a huge count from overflowing. With 40 bytes, (40 - 4)
    // / 12 allows 3 blocks, and the third header ends exactly at byte 40; this one test covers
    // every header read in the loop.
    if (blocks > (size - 4) / 12) return TableAnswer::NoMessage;
    for (uint32_t b = 0; b < blocks; ++b) {
        uint32_t low = u32(4 + 12 * b), high = u32(8 + 12 * b), offset = u32(12 + 12 * b);
        // Both ends of the range are inclusive. Once a block matches, the search ends inside it:
        // each path through the inner loop returns.
        if (id < low || id > high) continue;
        size_t at = offset;
        // Entries vary in length, so the wanted one can be reached only by stepping over those
        // before it. No test against `high` is needed, because low <= id <= high means `i` meets
        // `id` in time.
        for (uint32_t i = low;; ++i) {
            if (at + 4 > size) return TableAnswer::NoMessage;
            uint16_t length = u16(at), flags = u16(at + 2);
            // A length below 4 could not even hold the entry's own header: the subtraction below
            // would wrap to a huge size, and a zero length would never move the walk forward.
            if (length < 4 || at + length > size) return TableAnswer::NoMessage;
            if (i == id) {
                const uint8_t* p = base + at + 4;
                size_t n = length - 4u;
                if (flags & 1) {
                    // Counting in whole UTF-16 units drops an odd last byte, so the copy never
                    // exceeds the string's storage.
                    text.assign(n / 2, u'\0');
                    std::memcpy(text.data(), p, n / 2 * 2);
                } else {
                    text.clear();
                    for (size_t k = 0; k < n; ++k) text.push_back(static_cast<char16_t>(p[k]));
                }
                // Cuts at the first null, wherever it stands. An entry with no padding keeps its
                // full length, because c_str() supplies a terminator of its own.
                text.resize(std::char_traits<char16_t>::length(
                    text.c_str()));  // entries are padded with nulls
                return TableAnswer::Found;
            }
            at += length;
        }
    }
    return TableAnswer::NoMessage;
}

// Breaks each line (hard breaks stay) at blanks so no line is longer than
// `width`; a word longer than a line is cut.
std::u16string Wrap(const std::u16string& text, size_t width) {
    std::u16string out;
    size_t lineStart = 0;
    // Running one step past the last character flushes a final line that has no '\n' after it.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\n') continue;
        std::u16string_view line(text.data() + lineStart, i - lineStart);
        // The '\r' of a line break is set aside so that it does not count towards the width, and
        // is put back once the line has been cut.
        bool cr = !line.empty() && line.back() == u'\r';
        if (cr) line.remove_suffix(1);
        while (line.size() > width) {
            // Looking at width + 1 characters lets a blank just after a full line serve as the
            // break. For "hello world" at width 5 the blank is found at index 5, so "hello" fills
            // its line and "world" starts the next.
            size_t cut = line.substr(0, width + 1).find_last_of(u' ');
            // A blank at index 0 is not used, as breaking there would only produce an empty line.
            // With no usable blank the word is cut hard: "abcdefgh" at width 3 becomes "abc",
            // "def", "gh".
            if (cut == std::u16string_view::npos || cut == 0) {
                out.append(line.substr(0, width));
                line.remove_prefix(width);
            } else {
                out.append(line.substr(0, cut));
                // The blank that was broken at is swallowed; further blanks after it stay and open
                // the next line.
                line.remove_prefix(cut + 1);
            }
            out += u"\r\n";
        }
        out.append(line);
        if (cr) out += u'\r';
        if (i < text.size()) out += u'\n';
        lineStart = i + 1;
    }
    return out;
}

// Works the message out; false with the last error set when the text is
// malformed or an insert has no arguments.
bool Compose(const std::u16string& source, DWORD flags, va_list* arguments, std::u16string& out) {
    // Works in two passes over the same text: the first loads the argument slots, the second
    // writes the output from them. Both must step over '%' pairs in the same way, or an insert
    // could be formatted from a slot that was never loaded. On failure `out` may already hold part
    // of the message.
    const WCHAR* begin = source.data();
    const WCHAR* end = begin + source.size();
    const bool ignoreInserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    // Here only zero or nonzero matters: zero keeps the text's own line breaks, anything else
    // turns them into blanks. The cutting to an actual width is done afterwards by Wrap.
    const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;

    // First pass: the inserts used and, for a va_list, what each argument
    // is, so the list is read in order with the right sizes whatever order
    // and repetition the text uses.
    std::array<uint64_t, kSlots> slots{};
    // With inserts ignored the arguments are never touched, so a null list is fine then.
    if (!ignoreInserts) {
        // Slots left empty here are ones below the highest that the text skips. In "%3" alone,
        // slots 0 and 1 stay unset, yet they must still be read to get to slot 2.
        std::array<std::optional<Kind>, kSlots> kinds{};
        int highest = 0;
        for (const WCHAR* p = begin; p < end; ++p) {
            if (*p != u'%' || p + 1 >= end) continue;
            // Moving onto the character after '%' uses up the pair, so in "%%1" the second '%'
            // does not start an insert and the '1' is plain text.
            ++p;
            if (*p < u'1' || *p > u'9') continue;
            auto ins = ReadInsert(p, end);
            if (!ins) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            // ReadInsert left p on the next unread character, and the loop's own increment would
            // skip it; for "%1%2" that would lose the second insert.
            --p;
            ArgKinds k = KindsOf(ins->spec);
            int slot = ins->number - 1;
            // The first conversion to name a slot fixes its kind. "%2!*d!" starts at slot 1, marks
            // it Int for the width, marks slot 2 Int for the value and raises `highest` to 3.
            for (int s = 0; s < k.stars && slot < static_cast<int>(kSlots); ++s, ++slot)
                if (!kinds[slot]) kinds[slot] = Kind::Int;
            if (slot < static_cast<int>(kSlots) && !kinds[slot]) kinds[slot] = k.value;
            // Clamped because a spec may hold any number of '*'s, and `highest` bounds the loops
            // that write into `slots`.
            highest = std::max(highest, std::min(slot + 1, static_cast<int>(kSlots)));
        }
        // A text without inserts needs no arguments, so a null list is an error only when
        // something would be read from it.
        if (highest > 0 && !arguments) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (highest > 0 && (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) {
            const auto* array = reinterpret_cast<const DWORD_PTR*>(arguments);
            // Array elements are all pointer-sized, so the kinds play no part here. The caller's
            // array must hold at least `highest` elements, including any that the text skips over.
            for (int i = 0; i < highest; ++i) slots[i] = array[i];
        } else {
            // Every argument takes a whole slot of the list; one the text
            // never names is read as pointer-sized.
            for (int i = 0; i < highest; ++i) {
                switch (kinds[i].value_or(Kind::Pointer)) {
                    case Kind::Int:
                        // Going through uint32_t stops a negative value from being sign-extended
                        // over the upper half of the slot; SlotArgs::Int restores the sign.
                        slots[i] = static_cast<uint32_t>(va_arg(*arguments, int32_t));
                        break;
                    case Kind::Int64:
                        slots[i] = static_cast<uint64_t>(va_arg(*arguments, int64_t));
                        break;
                    case Kind::Pointer:
                        slots[i] = reinterpret_cast<uintptr_t>(va_arg(*arguments, const void*));
                        break;
                }
            }
        }
    }

    // Writes the output. Only characters that stand literally in the source are subject to the
    // line break rule below; text coming from inserts or from %n and %r bypasses it.
    for (const WCHAR* p = begin; p < end; ++p) {
        WCHAR c = *p;
        if (c == u'\r' || c == u'\n') {
            if (width == 0) {
                out += c;
            } else {
                // Line breaks of the text itself give way to a blank.
                if (c == u'\r' && p + 1 < end && p[1] == u'\n') ++p;
                out += u' ';
            }
            continue;
        }
        if (c != u'%') {
            out += c;
            continue;
        }
        // A '%' with nothing after it is kept as it is, and the first pass skips it too, so it is
        // not an error.
        if (p + 1 >= end) {
            out += u'%';
            break;
        }
        WCHAR e = *++p;
        if (e >= u'1' && e <= u'9') {
            // Points back at the '%', so the insert can be copied whole when inserts are ignored.
            const WCHAR* start = p - 1;
            auto ins = ReadInsert(p, end);
            // With inserts ignored the first pass did not run, so this is where a malformed insert
            // is first noticed: ignoring inserts does not excuse a missing '!'.
            if (!ins) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            if (ignoreInserts) {
                // Copies the insert unchanged, conversion included, so the result can be formatted
                // again later with arguments. The other escapes are still worked out in this mode.
                out.append(start, p);
            } else {
                SlotArgs args(slots, static_cast<size_t>(ins->number - 1));
                // Puts back the '%' that the message syntax replaces: "%1!08x!" is formatted as
                // "%08x" and a plain "%1" as "%s".
                std::u16string conversion = u"%" + ins->spec;
                plat::text::FormatPrintf(out, conversion.c_str(), args, plat::text::PrintfRules::C);
            }
            --p;
            continue;
        }
        switch (e) {
            case u'0':
                // Whatever follows %0 is dropped, including the line break that ends a system text
                // or table entry.
                return true;  // the end, without a line break
            case u'n':
                // Added as a hard break even when a width is set, and Wrap later keeps it.
                out += u"\r\n";
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            default:
                out += e;  // %% %. %! "% " and anything else: the character
                break;
        }
    }
    return true;
}

}  // namespace

// Picks the source text, composes it, wraps it if asked, then delivers it. The result is the
// length without the terminator, and 0 on failure; an empty message also gives 0, and this
// function sets no error for it, so the length alone does not prove a failure.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    // Needed in allocate mode as well, where lpBuffer is really the address of the pointer that
    // receives the new block.
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string source;
    // A caller's string wins over the module and system flags when they are combined, and neither
    // the message id nor the language is looked at.
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        if (!lpSource) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        source = static_cast<LPCWSTR>(lpSource);
    } else if (dwFlags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM)) {
        if (!LanguageKnown(dwLanguageId)) {
            SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
            return 0;
        }
        TableAnswer found = TableAnswer::NoTable;
        if (dwFlags & FORMAT_MESSAGE_FROM_HMODULE) {
            HMODULE module = static_cast<HMODULE>(const_cast<void*>(lpSource));
            // A null module stands for the executable of the current process.
            if (!module) module = GetModuleHandleW(nullptr);
            found = ModuleText(module, dwMessageId, source);
        }
        // The module is tried first and the system texts serve as its fallback, whether the module
        // had no table or only lacked this id. With the system flag alone, `found` still has its
        // initial value here.
        if (found != TableAnswer::Found && (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
            if (auto text = SystemText(dwMessageId)) {
                source = *text;
                found = TableAnswer::Found;
            }
        }
        if (found != TableAnswer::Found) {
            // The missing-table error is given only when the module was the sole source; once the
            // system texts were searched too, the answer is that the message was not found.
            bool onlyModule = !(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM);
            SetLastError(onlyModule && found == TableAnswer::NoTable ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                                     : ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    std::u16string text;
    if (!Compose(source, dwFlags, Arguments, text)) return 0;
    DWORD width = dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    // The full mask value means no limit on line length: Compose has already turned the text's own
    // breaks into blanks, and only the hard ones remain.
    if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) text = Wrap(text, width);

    // Messages are bounded as on Windows (64 K characters with the
    // terminator).
    if (text.size() >= 0x10000) {
        SetLastError(ERROR_MORE_DATA);
        return 0;
    }
    DWORD length = static_cast<DWORD>(text.size());
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // When allocating, nSize is a minimum, not a limit. A 10-character message takes 11
        // characters with nSize 0 and 64 with nSize 64.
        DWORD chars = std::max<DWORD>(nSize, length + 1);
        // The block passes to the caller, who has to release it with LocalFree.
        auto* block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::copy(text.begin(), text.end(), block);
        block[length] = 0;
        *reinterpret_cast<LPWSTR*>(lpBuffer) = block;
        return length;
    }
    // The terminator must fit too, so 10 characters need an nSize of at least 11. Nothing is
    // written to a buffer that is too small; the message is not truncated.
    if (length + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), lpBuffer);
    lpBuffer[length] = 0;
    return length;
}
