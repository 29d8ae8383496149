// The engine object: one per printer and port, with its job, its three
// threads, its four events and its lock. Engines are reached only through
// the table of live engines (EmonAcquire), never by trusting a caller's value.
#pragma once

#include <cstddef>

#include "korv/emon.h"
#include "model_table.h"
#include "windows.h"

inline constexpr DWORD EMON_SIGNATURE = 0x4E4F4D45;  // "EMON" in memory order

// Printer-status bits.
inline constexpr DWORD EMON_PS_SERVICE_MARKER = 1u << 4;
inline constexpr DWORD EMON_PS_SERVICE_ERROR = 1u << 24;
inline constexpr DWORD EMON_PS_PRINTER_BUSY = 1u << 25;
inline constexpr DWORD EMON_PS_INCOMPATIBLE_PRINTER = 1u << 26;
inline constexpr DWORD EMON_PS_PRINTER_COMM_ERROR = 1u << 27;
inline constexpr DWORD EMON_PS_ADAPTER_COMM_ERROR = 1u << 28;
inline constexpr DWORD EMON_PS_PORT_BUSY = 1u << 29;
inline constexpr DWORD EMON_PS_WRONG_PORT = 1u << 31;
inline constexpr DWORD EMON_PS_PAUSE = 1u << 0;
inline constexpr DWORD EMON_PS_SERVICE_DETAILS = 7u << 8;
inline constexpr DWORD EMON_PS_CLEANING = 1u << 13;
inline constexpr DWORD EMON_PS_INSUFFICIENT_MEMORY = 1u << 14;
inline constexpr DWORD EMON_PS_REALTIME_FAULT = 1u << 15;
inline constexpr DWORD EMON_PS_ADD_PAPER = 1u << 16;
inline constexpr DWORD EMON_PS_NO_PAPER = 1u << 17;
inline constexpr DWORD EMON_PS_CHANGE_PAPER = 1u << 18;
inline constexpr DWORD EMON_PS_PAPER_MISMATCH = 1u << 19;
inline constexpr DWORD EMON_PS_BIT20 = 1u << 20;
inline constexpr DWORD EMON_PS_NO_CARTRIDGE = 1u << 21;
inline constexpr DWORD EMON_PS_COVER_OPEN = 1u << 22;
inline constexpr DWORD EMON_PS_PAPER_JAM = 1u << 23;
inline constexpr DWORD EMON_PS_COMM_ERRORS = 0xBC000000;  // wrong port, port busy, both comm errors, incompatible
inline constexpr DWORD EMON_PS_UNCHECK_DEVICE_ID = EMON_PS_COMM_ERRORS;

// Job-status bits, public and engine-internal.
inline constexpr DWORD EMON_JS_DONE = 1u << 0;
inline constexpr DWORD EMON_JS_COMPLETED = 1u << 1;
inline constexpr DWORD EMON_JS_ABORTED = 1u << 2;
inline constexpr DWORD EMON_JS_PRINTING = 1u << 3;
inline constexpr DWORD EMON_JS_CLEANING_REQUEST = 1u << 4;
inline constexpr DWORD EMON_JS_JOB_INFO_TO_SEND = 1u << 5;
inline constexpr DWORD EMON_JS_RESUMING = 1u << 6;
inline constexpr DWORD EMON_JS_STATUS_VALID = 1u << 7;
inline constexpr DWORD EMON_JS_ABORT_REQUEST = 1u << 8;
inline constexpr DWORD EMON_JS_PRINT_REQUEST = 1u << 9;
inline constexpr DWORD EMON_JS_RESUME_REQUEST = 1u << 10;
inline constexpr DWORD EMON_JS_STOP_REQUEST = 1u << 11;
inline constexpr DWORD EMON_JS_JOB_REQUESTED = 1u << 12;
inline constexpr DWORD EMON_JS_FIRST_PAGE = 1u << 15;
inline constexpr DWORD EMON_JS_RESERVED_STICKY = 1u << 13;
inline constexpr DWORD EMON_JS_JOB_FINISHED = 1u << 14;
inline constexpr DWORD EMON_JS_JOB_OPEND = 1u << 16;
inline constexpr DWORD EMON_JS_PORT_OPEN = 1u << 17;
inline constexpr DWORD EMON_JS_PORT_TO_OPEN = 1u << 18;
inline constexpr DWORD EMON_JS_RESERVED = 1u << 19;
inline constexpr DWORD EMON_JS_DEVICE_ID_CHECKED = 1u << 20;
inline constexpr DWORD EMON_JS_WAIT_PAPER_CHANGE = 1u << 21;
inline constexpr DWORD EMON_JS_WAIT_PAPER = 1u << 22;
inline constexpr DWORD EMON_JS_JOB_STARTED = 1u << 23;
inline constexpr DWORD EMON_JS_ENGAGED = 1u << 25;
inline constexpr DWORD EMON_JS_CONNECTED = 1u << 26;
inline constexpr DWORD EMON_JS_PAPER_INFO_CHANGED = 1u << 27;
inline constexpr DWORD EMON_JS_PAPER_SIZE_CHANGED = 1u << 28;
inline constexpr DWORD EMON_JS_JOB_STRINGS_CHANGED = 1u << 29;
inline constexpr DWORD EMON_JS_DEVICE_ID_CHANGED = 1u << 30;
inline constexpr DWORD EMON_JS_MISC_CHANGED = 1u << 31;

// Job-information state (other host's job on a network adapter port).
inline constexpr DWORD EMON_JI_READ_REQUESTED = 1u << 28;
inline constexpr DWORD EMON_JI_STRINGS_CHANGED = 1u << 29;
inline constexpr DWORD EMON_JI_VALID = 1u << 30;
inline constexpr DWORD EMON_JI_ACTIVE = 1u << 31;

// Thread-control word: bits 0-2 ask a thread to end, bits 4-6 say it ended.
enum EmonThread { EMON_THREAD_ENGINE = 0, EMON_THREAD_NOTIFY = 1, EMON_THREAD_WORK = 2, EMON_THREADS = 3 };
enum EmonEvent { EMON_EV_MEMORY = 0, EMON_EV_ENGINE = 1, EMON_EV_NOTIFY = 2, EMON_EV_WORK = 3, EMON_EVENTS = 4 };
inline constexpr DWORD EMON_ENDED_SHIFT = 4;

inline constexpr size_t EMON_PAPER_SOURCES = 8;
inline constexpr size_t EMON_PAPER_ENTRY = 16;
inline constexpr size_t EMON_DEVICE_ID_CHARS = 255;

// A page-memory request waiting its turn (lives on the requester's stack).
struct EMON_MEMORY_NODE {
    EMON_MEMORY_NODE* pPrev;
    EMON_MEMORY_NODE* pNext;
    EMON_PAGE* pOwner;
    DWORD dwKey;
};

struct EMON_JOB {
    DWORD dwJobId;
    DWORD dwLevel;
    LPBYTE pDocInfo;
    LPBYTE pJobInfo;
    DWORD dwTotalPages;
    DWORD dwCounter[4];
    DWORD dwPagePhase;
    DWORD dwPagesSent;
    LPBYTE pJobHeader;
    DWORD dwAnnouncedPages;
    DWORD dwPagesWritten;
    DWORD dwQueued;
    EMON_PAGE* pQueueHead;
    EMON_PAGE* pCurrentPage;
    EMON_PAGE* pNextToSend;
    LPBYTE pReadBackInfo;
    LPBYTE pPreviousSetup;
    DWORD cbPreviousSetup;
    BYTE bPreviousPaper;  // the previous page's paper code and size (300-dpi dots)
    WORD wPreviousWidth;
    WORD wPreviousHeight;
    DWORD dwHoldPending;
    DWORD dwSendStart;
    DWORD dwUnfinishedCopy;  // a copy abandoned after some of its packets: the printer holds half a page
    DWORD dwPrinterCounting; // the printer took a start in this job loop: its counters are this job's
    DWORD dwPageRefused;     // a page of this document was refused (memory, bad data): the job cannot complete
    volatile LONG lLockWaiters;
};

struct EMON_TRACE {
    DWORD dwPhase;
    DWORD dwHighestPhase;
    DWORD dwFailCode;   // first failure since the job loop began, 0 = none
    DWORD dwFailError;
    DWORD dwFailPhase;
};

// The kept strings of the job information record (machine without the
// leading "\\", user, document), heap copies; null when none was given.
struct EMON_JOB_STRINGS {
    LPWSTR pMachine;
    LPWSTR pUser;
    LPWSTR pDocument;
};

struct EMON_ENGINE {
    DWORD dwSignature;
    EMON_ENGINE* pNext;
    LPWSTR pszPortName;
    LPWSTR pszPrinterName;
    LPWSTR pszDriverName;
    const EMON_MODEL_ROW* pModelRow;
    DWORD dwPortType;
    HANDLE hPort;
    MONITOR port;
    DWORD dwContext;
    EMON_STATUS_CALLBACK pfnCallback;
    HANDLE hThreads[EMON_THREADS];
    HANDLE hEvents[EMON_EVENTS];
    DWORD dwDataParameter;
    DWORD dwCommErrorBit;
    DWORD dwClearAfterRead;  // status bits a full round renews: cleared once its reply is in, not before
    DWORD dwPollMs;
    DWORD dwShortWaitMs;
    DWORD dwGiveUpMs;
    DWORD printerStatus;
    DWORD jobStatus;
    DWORD reportedPrinterStatus;
    DWORD reportedJobStatus;
    DWORD jobInfoState;
    DWORD reportedJobInfoState;
    DWORD dwWaitingSource;
    BYTE lastStatusReply[20];
    WORD lastStatusWord;
    BYTE errorDetail[8];
    WORD wOptions;
    CRITICAL_SECTION* pLock;
    DWORD dwOpenFailures;
    DWORD dwOpenCount;
    DWORD dwStatusSense;
    WORD wReadTimeOutMs;
    EMON_JOB job;
    EMON_JOB_STRINGS jobStrings;
    EMON_STATUS status;
    DWORD dwFirstRoundDone;  // the first status round has completed
    DWORD dwExtStatusDue;    // the next reading must be the extended status (see EmonReadStatus)
    BYTE paperInfo[EMON_PAPER_SOURCES * EMON_PAPER_ENTRY];
    WCHAR deviceId[EMON_DEVICE_ID_CHARS + 1];  // the accepted device ID, always terminated
    DWORD cchDeviceId;
    BYTE printerInfo[20];
    volatile LONG lThreadControl;
    EMON_TRACE trace;
    WORD wLastCommand;
    DWORD dwDeviceIdChanged;  // a new device ID waits to be put in the status record
    // Page memory: the ordered wait queue (sentinel key 0xFFFFFFFF) and its count.
    EMON_MEMORY_NODE memoryQueue;
    DWORD dwPendingRequests;
    SIZE_T cbWorkCeiling;  // largest conversion work buffer granted; 0 = what the system gives
    LPVOID pSpareWork;     // the last conversion work buffer, kept committed for the next
    SIZE_T cbSpareWork;
    // The one conversion the WORK thread may hold.
    EMON_PAGE* pConversion;
    // Status record state.
    volatile LONG lNotifyBusy;
    DWORD dwPrinterStatusBeforeRound;
    DWORD dwLastTotalReported;
    BYTE readBack[352];            // the last other-host job information reply kept
    DWORD dwReadBackTotal;
    DWORD dwReadBackPrinted;
    DWORD cbReadBackStrings;
    DWORD dwSourcePaper[EMON_PAPER_SOURCES];
    LPWSTR pszSourcePaperName[EMON_PAPER_SOURCES];
    // Closing: set once EMON_Close has taken the engine out of the live
    // table; waits in the entries end at once and fail cleanly.
    volatile LONG lClosing;
    volatile LONG lCallers;  // entries running on this engine
};

// Live-engine table. EmonAcquire finds a live engine (signature checked)
// and counts the caller in; EmonRelease counts it out. Null with
// ERROR_INVALID_HANDLE for anything else.
EMON_ENGINE* EmonAcquire(HANDLE handle);
void EmonRelease(EMON_ENGINE* engine);

BOOL EmonOpenEngine(LPCWSTR portName, HANDLE port, const MONITOR* monitor, HANDLE* out, DWORD context,
                    EMON_STATUS_CALLBACK callback, LPCWSTR printerName);
BOOL EmonCloseEngine(HANDLE handle);
// Closes every live engine (library unload).
void EmonCloseAll();
// True when another live engine on the same port, with another context,
// has its port open.
bool EmonOtherEngineHasPortOpen(EMON_ENGINE* engine);
// Number of live engines (for tests).
size_t EmonLiveCount();

// Lock helpers: callers count themselves as lock waiters.
void EmonLock(EMON_ENGINE* engine);
void EmonUnlock(EMON_ENGINE* engine);
// Releases the lock, waits on one event up to `ms`, retakes the lock.
// False when the engine is closing (the caller should give up).
bool EmonWait(EMON_ENGINE* engine, EmonEvent event, DWORD ms);

// Registry settings.
void EmonReadSettings(EMON_ENGINE* engine);
void EmonReadStatusSense(EMON_ENGINE* engine);
DWORD EmonReadPortMode(EMON_ENGINE* engine);  // "Mode", default 1
// True when both values were written.
bool EmonSavePortRecord(EMON_ENGINE* engine, const PORT_RECORD& record);

// The printer's key name below the product key: backslashes become commas.
void EmonPrinterKeyName(LPCWSTR printerName, WCHAR* out, size_t outChars);

// Two texts equal but for the case of the ASCII letters; false when either is null.
bool EmonSameNoCase(LPCWSTR a, LPCWSTR b);

// Heap strings.
LPWSTR EmonDupString(LPCWSTR text);
void EmonFree(void* p);
