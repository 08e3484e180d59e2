/*
 * Lets code below the window layer reach a processing window through two process-wide pointers,
 * and stops a replay through whichever window runs it. The pointers are borrowed, never owned, so
 * a window must be released here before it is destroyed.
 */
#include "protocol/processinghost.h"

#include "platform/system.h"
#include "protocol/protocolstate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace scint {

namespace {
ProcessingHost* g_thisproces = nullptr;
ProcessingHost* g_proceswindow = nullptr;
}  // namespace

void ProcessingHost::PauseStep(int milliseconds) {
    WaitCursor wait;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds) QThread::msleep(10);
}

ProcessingHost* ThisProces() { return g_thisproces; }
ProcessingHost* ProcesWindow() { return g_proceswindow; }
void SetThisProces(ProcessingHost* host) { g_thisproces = host; }
void SetProcesWindow(ProcessingHost* host) { g_proceswindow = host; }

void ReleaseProcessingHost(ProcessingHost* host) {
    if (g_thisproces == host) g_thisproces = nullptr;
    if (g_proceswindow == host) g_proceswindow = nullptr;
    ForgetProcessingHost(host);
}

void StopRunningProtocol() {
    ProtocolState& s = protocolstate();
    // The runner goes first: the replay may belong to a window other than the one created last.
    ProcessingHost* host = s.runner ? s.runner : g_proceswindow;
    if (host) {
        host->StopProtocol();
    } else {
        s.protocol = 0;
        s.protindex = 0;
    }
}

}  // namespace scint
