// The printer's command-and-reply protocol over the port monitor: packets,
// replies by port type, the reply's status byte, port open nesting, the
// device ID and the diagnostic trace. Everything here runs with the engine
// lock held; port calls that may block release it.
#pragma once

#include <vector>

#include "engine.h"

// Command codes.
inline constexpr WORD PCMD_GET_EXT_STATUS = 0xA0A0;
inline constexpr WORD PCMD_GET_STATUS = 0xE0A0;
inline constexpr WORD PCMD_GET_PAPER_INFO = 0xA0A1;
inline constexpr WORD PCMD_GET_DEVICE_ID = 0xA1A0;
inline constexpr WORD PCMD_GET_PRINTER_INFO = 0xA1A1;
inline constexpr WORD PCMD_RESERVE = 0xA2A0;
inline constexpr WORD PCMD_RELEASE = 0xE0A9;
inline constexpr WORD PCMD_GET_ERROR_DETAIL = 0xA2A1;
inline constexpr WORD PCMD_GET_OPTIONS = 0xA2A2;
inline constexpr WORD PCMD_ACK_FAULT = 0xE0A2;
inline constexpr WORD PCMD_ACK_DETAIL = 0xE0A3;
inline constexpr WORD PCMD_PREPARE_JOB = 0xE0A4;
inline constexpr WORD PCMD_START_JOB = 0xE0A5;
inline constexpr WORD PCMD_STOP = 0xE0A6;
inline constexpr WORD PCMD_RELEASE_PAGE = 0xE0A7;
inline constexpr WORD PCMD_START_SPECIAL = 0xE0AD;
inline constexpr WORD PCMD_JOB_INFO = 0xE1A0;
inline constexpr WORD PCMD_GET_JOB_INFO = 0xA3A0;
inline constexpr WORD PAGE_SETUP_PACKET = 0xD0A0;
inline constexpr WORD PAGE_DATA_BEGIN_PACKET = 0xD0A1;
inline constexpr WORD PAGE_DATA_END_PACKET = 0xD0A2;
inline constexpr bool EmonIsBandData(WORD code) { return (code & 0xF080) == 0xC080; }

// The value the printer requires at offset 4 of the start commands.
inline constexpr DWORD PCMD_GUARD = 0x5A4B3C2D;

// The band data's parameter on the data path of port type 2.
inline constexpr DWORD EMON_BAND_PARAMETER = 4;

struct EMON_COMMAND {
    WORD wCode;
    WORD wRequest;  // request length; 0: variable
    WORD wReply;    // reply length; 0: none read
};
extern const EMON_COMMAND g_EmonCommands[];
extern const size_t g_EmonCommandCount;
const EMON_COMMAND* EmonFindCommand(WORD code);

// Port open nesting.
BOOL EmonOpenPort(EMON_ENGINE* engine);
void EmonClosePort(EMON_ENGINE* engine);
void EmonResetPort(EMON_ENGINE* engine);

BOOL EmonWritePacket(EMON_ENGINE* engine, const BYTE* packet, DWORD size);
// Reads a reply into `buffer` of `size` bytes (zero-filled past the reply);
// a longer reply is drained so the next exchange starts in step.
BOOL EmonReadReply(EMON_ENGINE* engine, BYTE* buffer, DWORD size, DWORD* length);
BOOL EmonExchange(EMON_ENGINE* engine, const BYTE* request, DWORD requestSize, BYTE* reply, DWORD replySize,
                  DWORD* replyLength = nullptr);
// A command with a 4-byte request; `reply` of the command's reply length.
BOOL EmonCommand(EMON_ENGINE* engine, WORD code, BYTE* reply = nullptr, DWORD replySize = 0);

// Status byte s (bit 7 set): last error, status bits, comm error.
void EmonHandleStatusByte(EMON_ENGINE* engine, BYTE s);

BOOL EmonReservePrinter(EMON_ENGINE* engine);
BOOL EmonReleasePrinter(EMON_ENGINE* engine);
BOOL EmonStartJob(EMON_ENGINE* engine, WORD delivered);
BOOL EmonStartSpecial(EMON_ENGINE* engine, BYTE p1, BYTE p2, BYTE p3);

// The job information request from the given strings (null = empty).
std::vector<BYTE> EmonBuildJobInfo(DWORD totalPages, LPCWSTR machine, LPCWSTR user, LPCWSTR document);
BOOL EmonSendJobInfo(EMON_ENGINE* engine);

BOOL EmonReadDeviceId(EMON_ENGINE* engine, WCHAR* buffer, DWORD* chars);  // buffer of 256 characters
BOOL EmonCheckDeviceId(EMON_ENGINE* engine);

void EmonReportFailure(EMON_ENGINE* engine, DWORD code, DWORD error, DWORD bits);
void EmonSetPhase(EMON_ENGINE* engine, DWORD phase);
