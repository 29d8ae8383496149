// The status road inside the window: what the window keeps of the last
// status message, its clocks and the rules it follows on each message.
// psw.h includes this header; the window's state carries one RoadState.
#pragma once

#include <cstdint>
#include <string>

#include "korv/status_manager.h"
#include "windows.h"

inline constexpr UINT PSW_TIMER_4 = 4;

// Status bits the window reads.
inline constexpr DWORD PSW_PS_PAUSE = 1u << 0;
inline constexpr DWORD PSW_PS_CLEANING = 1u << 13;
inline constexpr DWORD PSW_PS_BUSY = 0x22000000;       // PortBusy, PrinterBusy
inline constexpr DWORD PSW_PS_ERRORS = 0xBFFDE000;     // what pops the window up during a job
inline constexpr DWORD PSW_PS_ANY_ERROR = 0xFFFFE000;  // bits 13 to 31
inline constexpr DWORD PSW_JS_DONE = 1u << 0, PSW_JS_COMPLETED = 1u << 1, PSW_JS_ABORTED = 1u << 2,
                       PSW_JS_PRINTING = 1u << 3, PSW_JS_REQUESTED = 1u << 12, PSW_JS_OPENED = 1u << 16;

// The longest time left the window shows: 99:59:59.
inline constexpr int64_t PSW_MAX_SECONDS_LEFT = 359999;

struct RoadState {
    // The display code before the message being handled.
    DWORD previousCode = 0;
    // dwPrinterStatus of the last record kept (or the one that popped the window up).
    DWORD rememberedPrinterStatus = 0;
    // Page counters of the last record.
    DWORD totalPages = 0, pagesPrinted = 0, pagesStarted = 0;
    // The current job's document name (259 characters kept).
    WCHAR document[260] = {};
    // Elapsed simulated ms of the first page (timer 3) and the current page (timer 4).
    uint64_t elapsedFirst = 0, elapsedPage = 0;
    // Seconds left and the finish time of day.
    DWORD secondsLeft = 0;
    WORD finishHour = 0, finishMinute = 0, finishSecond = 0;
    // The period each timer was last armed with (ms), by id.
    UINT period[16] = {};
};

// Time left in seconds from a record's counters and the elapsed times,
// clamped to 0..PSW_MAX_SECONDS_LEFT. `initial` takes the estimate made
// when the first-page clock starts; otherwise the page phase picks the formula.
DWORD TimeLeftSeconds(const EMON_STATUS_BLOB* record, bool initial, uint64_t elapsedFirst, uint64_t elapsedPage);
// now + seconds as a time of day (hours modulo 24).
void FinishTime(const SYSTEMTIME& now, DWORD seconds, WORD& hour, WORD& minute, WORD& second);
// Recomputes the window's seconds left and finish time from its record.
void RecomputeTimeLeft(bool initial);

// Whether the kept record's job is another user's, another computer's.
BOOL IsOtherUser();
BOOL IsOtherComputer();
// The same on given names: the current user, the computer name.
bool OtherUserName(const std::u16string& recordUser, const std::u16string& currentUser);
bool OtherComputerName(const std::u16string& recordMachine, const std::u16string& computer);

// The pop-up rule's decision for one record.
struct PopUpInput {
    bool vistaOrLater = false;
    DWORD session = 0;
    bool otherUser = false, otherComputer = false;
    DWORD portKind = 1;
    DWORD showing = 0;
    DWORD printerStatus = 0, jobStatus = 0, pagesPrinted = 0, pagePhase = 0;
};
bool ShouldPopUp(const PopUpInput& in);

// The animation players: one pass (or a loop) of the display's frames.
void StartPlayer(int player);  // 0: A (timer 1), 1: B (timer 2)
void StopPlayers();
void TickPlayer(int player);

// Sets a timer of the main window and notes it; KillPswTimer the reverse.
void ArmPswTimer(UINT id, UINT ms);
void KillPswTimer(UINT id);
