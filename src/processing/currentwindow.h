#pragma once
// The program-wide values that name the current processing window beside those the layers
// below keep (ThisProces and ProcesWindow in protocol/processinghost.h, Scratchpad in
// protocol/scratchpad.h): its page (`Display`), the page image objects draw on
// (`ThisCanvas`), the page image of the window created last (`ReportBitmap`) and the number of
// CT windows of the ini file. A window that goes away clears every value naming it.
#include <QImage>

namespace scint {

class DisplayManager;
class TProcesWindow;

// The display manager of the active processing window; null when there is none.
DisplayManager* Display();
void SetDisplay(DisplayManager* page);

// The page image page objects draw on in Show (the active window's); null when none.
QImage* ThisCanvas();
void SetThisCanvas(QImage* canvas);

// The page image of the processing window created last; null when that window is gone.
QImage* ReportBitmap();
void SetReportBitmap(QImage* bitmap);

// Number of CT windows ([CTwindows] keys) read when a processing window was made.
int nCTWindows();
void SetnCTWindows(int n);

// The active processing window as its own class (ThisProces); null when there is none.
TProcesWindow* ActiveProcesWindow();
// The processing window created last (ProcesWindow); null when it is gone.
TProcesWindow* LastProcesWindow();

// Back to no window at all (tests).
void ResetCurrentWindow();

}  // namespace scint
