#pragma once
// Helpers of the display tests: a scripted protocol, hand-laid dataset files and an oracle
// runner for python3/numpy.
#include "display/pagehost.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <cstring>
#include <vector>
#include "testutil.h"

namespace scint::test {

// A protocol that replays a fixed list of lines and records into another list.
class ScriptedProtocol : public PageProtocol {
public:
    bool Replaying() const override { return replaying; }
    bool Recording() const override { return recording; }
    int Level() const override { return level; }
    bool ReadLine(QString* line) override {
        if (next >= lines.size()) return false;
        *line = lines[next++];
        return true;
    }
    void AppendLine(const QString& line) override { recorded << line; }
    void StopProtocol() override {
        ++stops;
        replaying = false;
    }
    bool replaying = false;
    bool recording = false;
    int level = 0;
    QStringList lines;
    int next = 0;
    QStringList recorded;
    int stops = 0;
};

class RegisterHost : public PageHost {
public:
    QString ScratchpadRegister(int n) const override { return QStringLiteral("R%1").arg(n); }
};

// Bytes of a dataset file laid out by hand: patient block with the version text, an empty
// study block and the header fields the image reader uses, then the frames.
struct DatasetSpec {
    QString name = QStringLiteral("test");
    int type = 0;
    int width = 64;
    int height = 64;
    int depth = 2;
    int nframes = 1;
    int maxpixelcount = 0;
    int minpixelcount = 0;
    float pixelwidth = 4.0f;
    float pixelheight = 4.0f;
    int nphase = 1;
    int nframephase[3] = {1, 0, 0};
    float imphasedur[3] = {1, 0, 0};
    QByteArray modality = "NM";
};

inline void Put16(QByteArray& b, int off, int v) { qToLittleEndian<int16_t>(static_cast<int16_t>(v), b.data() + off); }
inline void PutF(QByteArray& b, int off, float v) { qToLittleEndian<float>(v, b.data() + off); }

inline QByteArray DatasetBytes(const DatasetSpec& s, const QByteArray& frames) {
    QByteArray b(512, '\0');
    std::memcpy(b.data() + 48, "SCINT403", 8);
    const QByteArray name = s.name.toLatin1().left(15);
    std::memcpy(b.data() + 256, name.constData(), name.size());
    b[272] = static_cast<char>(s.type);
    Put16(b, 273, s.width);
    Put16(b, 275, s.height);
    Put16(b, 277, s.depth);
    Put16(b, 294, s.minpixelcount);
    Put16(b, 296, s.maxpixelcount);
    Put16(b, 298, s.nframes);
    for (int i = 0; i < 3; ++i) {
        PutF(b, 400 + 4 * i, s.imphasedur[i]);
        Put16(b, 420 + 2 * i, s.nframephase[i]);
    }
    Put16(b, 426, s.nphase);
    PutF(b, 451, s.pixelwidth);
    PutF(b, 455, s.pixelheight);
    std::memcpy(b.data() + 465, s.modality.constData(), std::min<qsizetype>(s.modality.size(), 3));
    return b + frames;
}

// An int16 frame whose pixel (x, y) is f(x, y).
template <class F>
QByteArray Frame16(int w, int h, F f) {
    QByteArray b(w * h * 2, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Put16(b, 2 * (y * w + x), f(x, y));
    return b;
}

// Runs python3 (the Debian one, which has numpy and scipy) with a script and standard input;
// the standard output, or an empty array and *error.
inline QByteArray RunPython(const QString& script, const QByteArray& input, QString* error) {
    QProcess p;
    const QString exe = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                           : QStringLiteral("python3");
    p.start(exe, {QStringLiteral("-c"), script});
    if (!p.waitForStarted(::scint::test::kWaitMs)) {
        *error = QStringLiteral("python3 did not start");
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(::scint::test::kWaitMs) || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    return p.readAllStandardOutput();
}

// A frame of a dataset file as numpy reads it: 16-bit pixels little-endian and unsigned
// (counts), 8-bit unsigned; frames one after another from byte 512. With x1 >= 0 only the
// box of columns x0..x1 and rows y0..y1 counts.
struct FrameRef {
    QString path;
    int width = 0, height = 0, depth = 2, frame = 1;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};
struct FrameNumbers {
    long long total = 0;  // the sum of the pixels as counts
    int maximum = 0;      // the largest pixel, from 0, 16-bit pixels read as int16
};
// numpy's sum and maximum of each frame; empty and *error when python fails.
inline std::vector<FrameNumbers> NumpyFrameNumbers(const std::vector<FrameRef>& frames, QString* error) {
    QByteArray input;
    for (const FrameRef& f : frames)
        input += f.path.toUtf8() + QStringLiteral("\t%1 %2 %3 %4 %5 %6 %7 %8\n")
                                        .arg(f.width).arg(f.height).arg(f.depth).arg(f.frame)
                                        .arg(f.x0).arg(f.y0).arg(f.x1 >= 0 ? f.x1 : f.width - 1)
                                        .arg(f.y1 >= 0 ? f.y1 : f.height - 1).toUtf8();
    const QByteArray out = RunPython(QStringLiteral(
                                         "import sys, numpy as np\n"
                                         "for line in sys.stdin.read().splitlines():\n"
                                         "    path, rest = line.split('\\t')\n"
                                         "    w, h, d, f, x0, y0, x1, y1 = map(int, rest.split())\n"
                                         "    n = w * h\n"
                                         "    px = np.fromfile(path, dtype='<u2' if d == 2 else 'u1', count=n, offset=512 + (f - 1) * n * d)\n"
                                         "    px = px.reshape(h, w)[y0:y1 + 1, x0:x1 + 1]\n"
                                         "    mx = max(0, int(px.astype('<i2').max())) if d == 2 else int(px.max())\n"
                                         "    print(int(px.sum(dtype=np.int64)), mx)\n"),
                                     input, error);
    std::vector<FrameNumbers> result;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> v = line.simplified().split(' ');
        if (v.size() == 2) result.push_back({v[0].toLongLong(), v[1].toInt()});
    }
    if (result.size() != frames.size() && error && error->isEmpty()) *error = QStringLiteral("numpy gave no numbers");
    if (result.size() != frames.size()) result.clear();
    return result;
}

}  // namespace scint::test
