/*
 * Keeps four program-wide values behind plain getters and setters, and gives the two window
 * pointers kept elsewhere in their own class. The pointers are only borrowed: ResetCurrentWindow
 * sets them to null and deletes nothing.
 */
#include "processing/currentwindow.h"

#include "processing/processwindow.h"
#include "protocol/processinghost.h"

namespace scint {

namespace {
DisplayManager* g_display = nullptr;
QImage* g_thiscanvas = nullptr;
QImage* g_reportbitmap = nullptr;
int g_nctwindows = 0;
}  // namespace

DisplayManager* Display() { return g_display; }
void SetDisplay(DisplayManager* page) { g_display = page; }
QImage* ThisCanvas() { return g_thiscanvas; }
void SetThisCanvas(QImage* canvas) { g_thiscanvas = canvas; }
QImage* ReportBitmap() { return g_reportbitmap; }
void SetReportBitmap(QImage* bitmap) { g_reportbitmap = bitmap; }
int nCTWindows() { return g_nctwindows; }
void SetnCTWindows(int n) { g_nctwindows = n; }

// The cast gives null both for no window and for one of another class.
TProcesWindow* ActiveProcesWindow() { return dynamic_cast<TProcesWindow*>(ThisProces()); }
TProcesWindow* LastProcesWindow() { return dynamic_cast<TProcesWindow*>(ProcesWindow()); }

void ResetCurrentWindow() {
    g_display = nullptr;
    g_thiscanvas = nullptr;
    g_reportbitmap = nullptr;
    g_nctwindows = 0;
}

}  // namespace scint
