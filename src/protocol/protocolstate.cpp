/*
 * Holds the program's single protocol state and moves lines in and out of it. While recording, a
 * line goes to the open step's buffer or, with no step open, straight into the recording;
 * committing a step moves its buffer over in one go. During replay the readers here all take their
 * lines through NextProtocolLine, which moves the cursor on by one, so callers must read arguments
 * in the order they were recorded. A running replay suppresses recording even while protcreat is
 * set.
 */
#include "protocol/protocolstate.h"

#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace scint {

namespace {

// Scans run in the C locale whatever the user's locale is ("%f" reads a '.').
class CLocaleScope {
public:
    CLocaleScope() {
        // Created once and kept for the whole run. uselocale switches the calling thread only, so
        // other threads keep their own number format during a scan.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        if (c) old_ = uselocale(c);
    }
    ~CLocaleScope() {
        if (old_) uselocale(old_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t old_ = locale_t(nullptr);
};

int VScan(const QString& text, const char* format, va_list args) {
    const QByteArray bytes = ToAnsi(text);
    CLocaleScope c;
    const int n = std::vsscanf(bytes.constData(), format, args);
    // vsscanf gives a negative EOF for an empty line; turning it into 0 leaves -1 free to mean
    // that there was no line at all.
    return n < 0 ? 0 : n;
}

}  // namespace

ProtocolState& protocolstate() {
    static ProtocolState state;
    return state;
}

void ResetProtocolState() { protocolstate() = ProtocolState(); }

bool ProtocolReplaying() { return protocolstate().protocol != 0; }

bool ProtocolRecording() {
    const ProtocolState& s = protocolstate();
    return s.protcreat != 0 && s.protocol == 0;
}

void RecordProtocolLine(const QString& line) {
    if (!ProtocolRecording()) return;
    ProtocolState& s = protocolstate();
    if (s.stepopen)
        s.steplines.append(line);
    else
        s.newprotocoltext.append(line);
}

void RecordProtocolList(const QStringList& names) {
    for (const QString& n : names) RecordProtocolLine(n);
    RecordProtocolLine(QStringLiteral("-"));
}

void BeginRecordingText(const QString& name) {
    ProtocolState& s = protocolstate();
    s.newprotocoltext.clear();
    s.newprotocoltext.append(QLatin1Char(';') + name);
    s.stepopen = false;
    s.steplines.clear();
}

uint64_t BeginStep() {
    ProtocolState& s = protocolstate();
    // Leftovers go before the recording check, so a stale step is dropped even when no new one is
    // opened.
    s.steplines.clear();
    s.stepopen = false;
    if (!ProtocolRecording()) return 0;
    s.stepopen = true;
    return ++s.stepserial;
}

void CommitStep() {
    ProtocolState& s = protocolstate();
    if (!s.stepopen) return;
    s.newprotocoltext.append(s.steplines);
    s.steplines.clear();
    s.stepopen = false;
}

void CancelStep() {
    ProtocolState& s = protocolstate();
    s.steplines.clear();
    s.stepopen = false;
}

bool StepOpen() { return protocolstate().stepopen; }

RecordedStep::RecordedStep() { serial_ = BeginStep(); }

RecordedStep::RecordedStep(const QString& stepLine) {
    serial_ = BeginStep();
    RecordProtocolLine(stepLine);
}

RecordedStep::~RecordedStep() { Cancel(); }

void RecordedStep::Commit() {
    const ProtocolState& s = protocolstate();
    // The serial ties this object to its own step. If step 4 is open and a nested BeginStep opens
    // step 5, the object of step 4 no longer matches and leaves the lines of step 5 alone.
    if (serial_ != 0 && s.stepopen && s.stepserial == serial_) CommitStep();
    serial_ = 0;
}

void RecordedStep::Cancel() {
    const ProtocolState& s = protocolstate();
    if (serial_ != 0 && s.stepopen && s.stepserial == serial_) CancelStep();
    serial_ = 0;
}

bool NextProtocolLine(QString* line) {
    ProtocolState& s = protocolstate();
    const int level = s.protindex;
    // The level must be checked first, since it indexes protocoltext in the last condition.
    if (level < 0 || level >= kProtocolLevels || s.curprotocolline < 0 ||
        s.curprotocolline >= s.protocoltext[level].size()) {
        // A protocol text is expected to end with its end line; one that does not must not
        // make the readers invent lines.
        ShowMessage(QStringLiteral("Protocol-error!! Unexpected end of protocol text"));
        StopRunningProtocol();
        return false;
    }
    *line = s.protocoltext[level].at(s.curprotocolline);
    ++s.curprotocolline;
    return true;
}

bool ReadProtocolText(QString* value, int maxLength) {
    QString line;
    if (!NextProtocolLine(&line)) return false;
    const qsizetype cr = line.indexOf(QLatin1Char('\r'));
    if (cr >= 0) line.truncate(cr);
    if (!line.isEmpty()) *value = line.left(maxLength);
    return true;
}

int ScanProtocolLine(const char* format, ...) {
    QString line;
    if (!NextProtocolLine(&line)) return -1;
    va_list args;
    va_start(args, format);
    const int n = VScan(line, format, args);
    va_end(args);
    return n;
}

int ScanText(const QString& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = VScan(text, format, args);
    va_end(args);
    return n;
}

QString ExactFloatText(float v, const char* preferred) {
    auto readsBack = [v](const QString& text) {
        float back = 0.0f;
        return ScanText(text, "%f", &back) == 1 && back == v;
    };
    if (preferred) {
        const QString text = FormatNumber(QLatin1String(preferred), double(v));
        if (readsBack(text)) return text;
    }
    // Tries one digit more each time: 2.25 fails as "2" and "2.2" and is kept as "2.25", while one
    // third as a float needs eight digits, 0.33333334. Nine digits identify every finite float, so
    // the last return needs no check.
    for (int digits = 1; digits < 9; ++digits) {
        const QString text = CFormat("%.*g", digits, double(v));
        if (readsBack(text)) return text;
    }
    return CFormat("%.9g", double(v));
}

bool ReadProtocolList(QStringList* names) {
    names->clear();
    for (;;) {
        QString line;
        if (!NextProtocolLine(&line)) return false;
        const qsizetype cr = line.indexOf(QLatin1Char('\r'));
        if (cr >= 0) line.truncate(cr);
        // The CR is cut off before this comparison, so a list ended by "-" and a CR is recognised
        // too.
        if (line == QLatin1String("-")) return true;
        names->append(line.left(kMaxProtocolText));
    }
}

bool ReadProtocolInt(int* value, int def) {
    int v = def;
    if (ScanProtocolLine("%d", &v) < 0) return false;
    *value = v;
    return true;
}

void ForgetProcessingHost(ProcessingHost* host) {
    ProtocolState& s = protocolstate();
    // Another window closing must not end the replay. Only the replay fields are reset, so a
    // recording that was suspended by the replay becomes active again.
    if (!host || s.runner != host) return;
    s.runner = nullptr;
    s.protocol = 0;
    s.protindex = 0;
}

}  // namespace scint
