// What the document and page calls share with the rest of the driver.
#pragma once

#include "band_store.h"
#include "job_stream.h"

class PDEV;

// The sheet's head records and band geometry from the instance, as the
// sheet lies in the printer; both come from one place, so the lines the
// setup announces are the lines the bands carry.
SHEET_INFO SheetInfoOf(const PDEV* ppdev);
BAND_GEOMETRY BandGeometryOf(const SHEET_INFO& sheet);
JOB_HEADER_INFO JobHeaderOf(const PDEV* ppdev);

// Ends the sheet being recorded: renders and writes it (white lines when
// the instance ran out of memory), releases its band list and writes its
// end records once. FALSE when content was lost or the stream is torn.
BOOL EndSheet(PDEV* ppdev);

// Drops the document's objects without ending its sheet or the job (what
// is buffered still goes out): for an instance that goes away inside a
// document.
void DiscardDocument(PDEV* ppdev);
