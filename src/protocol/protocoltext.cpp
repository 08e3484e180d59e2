/*
 * Turns single step lines into codes and captions, and whole protocol texts into bytes and back.
 * ParseStepLine walks the bytes once, collecting digits for the code and then the sub-code until a
 * ';' or the line end decides the result. The file functions handle raw bytes only, so callers
 * convert the text themselves.
 */
#include "protocol/protocoltext.h"

#include "platform/codepage.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <limits>

namespace scint {

namespace {

// The decimal value of a run of digits. A number too large for an int is no function code
// (nor sub-code) there is: it becomes the largest int, which the engine refuses as illegal,
// instead of wrapping into a small code or 0, the end line.
int DigitsValue(const QByteArray& digits) {
    // A step without a sub-code arrives here with no digits and gets sub-code 0.
    if (digits.isEmpty()) return 0;
    bool ok = false;
    const int v = digits.toInt(&ok);
    return ok ? v : std::numeric_limits<int>::max();
}

}  // namespace

std::optional<StepLine> ParseStepLine(const QString& line) {
    QByteArray bytes = ToAnsi(line);
    if (bytes.size() > kMaxStepLineBytes) bytes.truncate(kMaxStepLineBytes);
    // Added after the cut, so even a line of full length has a CR that ends the loop and bounds
    // the caption.
    bytes.append("\r\n");

    QByteArray code;
    QByteArray sub;
    bool inSub = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c >= '0' && c <= '9') {
            (inSub ? sub : code).append(c);
        } else if (c == ' ') {
            // Only the first blank after a code digit switches to the sub-code: "12 3 4;x" gives
            // code 12 and sub-code 34.
            if (!code.isEmpty() && !inSub) inSub = true;
        } else if (c == ';') {
            if (code.isEmpty()) return std::nullopt;
            const qsizetype end = bytes.indexOf('\r', i + 1);
            StepLine s;
            s.caption = FromAnsi(bytes.mid(i + 1, end - i - 1)).left(kMaxStepCaption);
            s.functioncode = DigitsValue(code);
            s.subcode = DigitsValue(sub);
            return s;
        } else if (c == '\r' || c == '\n') {
            // A line without ';' still counts as a step if it holds a digit; its caption stays
            // empty.
            if (code.isEmpty()) return std::nullopt;
            StepLine s;
            s.functioncode = DigitsValue(code);
            s.subcode = DigitsValue(sub);
            return s;
        }
    }
    return std::nullopt;  // not reached: the line ends in CR LF
}

QByteArray ProtocolTextToBytes(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines) {
        out.append(ToAnsi(line));
        out.append("\r\n");
    }
    return out;
}

QStringList ProtocolTextFromBytes(const QByteArray& bytes) {
    QStringList lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', start);
        const bool last = nl < 0;
        if (last) nl = bytes.size();
        qsizetype end = nl;
        // The test against start keeps an empty line from taking a CR that lies before it.
        if (end > start && bytes.at(end - 1) == '\r') --end;
        lines.append(FromAnsi(QByteArrayView(bytes).sliced(start, end - start)));
        start = nl + 1;
    }
    return lines;
}

bool WriteProtocolFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed open or
    // write leaves the old file as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> ReadProtocolFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return std::nullopt;
    }
    QByteArray all = f.readAll();
    // readAll can return part of the data without reporting a failure, so the error state decides.
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = f.errorString();
        return std::nullopt;
    }
    return all;
}

bool IsLegacyProtocolFileName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[0-9]{8}\\.[0-9]$"));
    return re.match(name).hasMatch();
}

}  // namespace scint
