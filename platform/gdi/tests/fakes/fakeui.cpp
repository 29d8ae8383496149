// A printer's user-interface library for the engine's tests: it records
// the document events it gets and can refuse one, start the page itself
// (as a form overlay does) or hand other settings back.
#include <cstdio>

#include "plat/export.h"
#include "recorder.h"

namespace {
DEVMODEW g_replacement;
}

KORV_EXPORT int WINAPI DrvDocumentEvent(HANDLE, HDC hdc, int event, ULONG cbIn, PVOID pvIn, ULONG, PVOID pvOut) {
    auto& c = gdifake::Cfg();
    char line[64];
    snprintf(line, sizeof(line), "Event %d", event);
    gdifake::Log(line);
    if (event == c.failEvent) return DOCUMENTEVENT_FAILURE;
    if (event == DOCUMENTEVENT_CREATEDCPRE && c.replaceDevmode && cbIn >= sizeof(DOCEVENT_CREATEDCPRE)) {
        g_replacement = *static_cast<DOCEVENT_CREATEDCPRE*>(pvIn)->pdm;
        g_replacement.dmDriverExtra = 0;
        g_replacement.dmCopies = 7;
        *static_cast<DEVMODEW**>(pvOut) = &g_replacement;
    }
    if (event == DOCUMENTEVENT_STARTPAGE && c.startPageInEvent) StartPage(hdc);
    return DOCUMENTEVENT_SUCCESS;
}
