// Status polling, the status record and the NOTIFY thread. Everything here
// runs with the engine lock held, except the NOTIFY loop.
#pragma once

#include "engine.h"

BOOL EmonReadStatus(EMON_ENGINE* engine);
BOOL EmonStatusRound(EMON_ENGINE* engine);
BOOL EmonReadPaperInfo(EMON_ENGINE* engine);
void EmonFullStatusRound(EMON_ENGINE* engine);
// The page phase's round: TRUE when a page may be sent.
BOOL EmonPaperRound(EMON_ENGINE* engine);
void EmonReportChanges(EMON_ENGINE* engine);
// The test before a copy is sent.
bool EmonBlocked(const EMON_ENGINE* engine);
void EmonNotifyLoop(EMON_ENGINE* engine);

// Job and page transmission (job.cpp).
void EmonEngineLoop(EMON_ENGINE* engine);
void EmonCleaningJob(EMON_ENGINE* engine);
