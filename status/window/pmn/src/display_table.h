// The display table: what the status window shows for each display code.
#pragma once

#include <cstddef>

#include "korv/psw.h"

namespace pmn {

// How a row chooses its sound event from the code shown before.
enum class SoundRule {
    None,
    Fixed,          // always the row's event
    StartOrResume,  // "PrintResume" after a pause (202, 203), else "PrintStart"
    AfterPrinting,  // the row's event only after a printing display (200 to 204)
    AfterStopping,  // the row's event only after "Stopping" (204)
};

struct DisplayRow {
    DWORD code;
    DWORD code2;  // a second code sharing the row, or 0
    WORD icon;
    const PSW_ENABLE_STATE* menu;
    const PSW_ENABLE_STATE* bar;
    DWORD title;
    DWORD details[4];  // 0 ends the list
    DWORD background;
    WORD picture;
    DWORD progress;
    SoundRule rule;
    LPCWSTR sound;
};

// The row of a code, or null for a code the table does not know.
const DisplayRow* FindRow(DWORD code);
// Every row, in table order.
const DisplayRow* Rows(size_t& count);

// Fills the record for a code; icons, strings and bitmaps come from
// `module`. `pagesPrinted` decides the overlay of the finished displays.
// False for a code without a row (the record is left untouched).
bool FillDisplay(HMODULE module, DWORD previousCode, DWORD code, DWORD pagesPrinted, PSW_DISPLAY& out);

}  // namespace pmn
