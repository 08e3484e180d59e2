/*
 * Reads image datasets back as frames, replays and records protocol lines, and answers dialogs
 * that open on top of other dialogs. Replay and Record both work on the one global protocol state,
 * so they must not overlap; ExpectRefusals runs Replay once per case and compares the messages
 * shown. NumpyEnlarged works out enlarged frames independently in Python, in the same Frame form
 * as ReadImage, so the two can be compared directly.
 */
#include "imaging_fixture.h"

#include "admin/createdatasetdlg.h"

#include "display/displaytestutil.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "store/dataset.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QFile>
#include <QTest>
#include <cstring>
#include "testutil.h"

namespace scint::pwtest {

void ImagingTest::SetUp() { CurvesTest::SetUp(); }

StoredImage ImagingTest::ReadImage(const QString& studyId, const QString& name) {
    StoredImage img;
    const StoredCurve file = ReadCurve(studyId, name);
    img.bytes = file.bytes;
    img.blocks = file.blocks;
    const NMdataset_entry& h = img.blocks.header;
    const qsizetype n = qsizetype(h.imagewidth) * h.imageheight;
    // Only images with 2 bytes a pixel are split into frames; another depth leaves frames empty.
    // For a 64 by 64 image n is 4096, so frame 1 starts 8192 bytes after frame 0.
    for (int i = 0; i < h.nframes && h.imagedepth == 2; ++i) {
        const qsizetype at = DATAOFFSET + i * n * 2;
        // A file cut short ends the loop, so frames may hold fewer than the header's nframes;
        // tests should check its size.
        if (at + n * 2 > img.bytes.size()) break;
        Frame frame(static_cast<std::size_t>(n));
        std::memcpy(frame.data(), img.bytes.constData() + at, std::size_t(n) * 2);
        img.frames.push_back(std::move(frame));
    }
    return img;
}

QStringList ImagingTest::Names(const QString& studyId) {
    Dataset ds(ws.Backend());
    QStringList rows, ids;
    ds.GetDatasetList(studyId, &rows, &ids);
    QStringList names;
    // Each row is one line of tab-separated columns, with the name in the first.
    for (const QString& row : rows) names << row.section(QLatin1Char('\t'), 0, 0);
    return names;
}

bool ImagingTest::Replay(TProcesWindow* w, const QStringList& lines) {
    ProtocolState& s = protocolstate();
    // The added End line lets the replay finish by itself. Text and positions are set before the
    // timer starts, so that its first tick finds a complete state; the result tells whether
    // protocol went back to 0 within the wait.
    s.protocoltext[0] = lines + QStringList{QStringLiteral("0;End")};
    s.protindex = 0;
    s.curprotocolline = 0;
    s.protocol = 1;
    s.runner = w;
    w->SetProtocolTimer(true);
    return SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; });
}

void ImagingTest::Choose(QComboBox* combo, const QString& text) {
    const int i = combo->findText(text);
    // A failure here returns from Choose alone, and the caller goes on with the old choice.
    // Picking the entry that is already current emits no change signal.
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
}

void ImagingTest::ExpectRefusals(TProcesWindow* w, const std::vector<Refusal>& cases) {
    MessageCapture messages;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.message);
        messages.Clear();
        // The extra step serves as a marker: with one line in the case it is the second line, and
        // curprotocolline gets above 1 only if the replay reached it.
        ASSERT_TRUE(Replay(w, c.lines + QStringList{QStringLiteral("2003;next")}));
        EXPECT_EQ(messages.Messages(), QStringList{QLatin1String(c.message)});
        // The step behind it is read only when the replay went on.
        EXPECT_EQ(protocolstate().curprotocolline > c.lines.size(), c.goesOn);
    }
}

// Looks every 10 ms for a modal dialog other than outer and hands it to answer, then stops. The
// timer is needed because the nested dialog runs its own event loop while the code that opened it
// waits. With tries 3 there are four looks; after the last one nothing is answered. The outer
// dialog must be visible by the first look, or the search ends there.
void ImagingTest::AnswerNested(QDialog* outer, std::function<void(QDialog*)> answer, int tries) {
    QTimer::singleShot(10, [outer = QPointer<QDialog>(outer), answer, tries] {
        // Once the outer dialog has gone, what comes up belongs to someone else.
        if (!outer || !outer->isVisible()) return;
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (d && d != outer) return answer(d);
        if (tries > 0) AnswerNested(outer, answer, tries - 1);
    });
}

void ImagingTest::NameNested(QDialog* outer, const QString& name) {
    AnswerNested(outer, [name](QDialog* d) {
        auto* c = dynamic_cast<TCreateDatasetDlg*>(d);
        ASSERT_TRUE(c) << "the naming step was expected";
        c->CreateDatasetNameEdit->setText(name);
        QTest::mouseClick(c->CreateDatasetOkButton, Qt::LeftButton);
    });
}

QStringList ImagingTest::Record(const std::function<void()>& steps) {
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    // The list starts with a title line, which mid(1) takes off again, so the result holds only
    // the lines the steps added.
    s.newprotocoltext = {QStringLiteral(";Imaging")};
    steps();
    s.protcreat = 0;
    return s.newprotocoltext.mid(1);
}

std::vector<Frame> NumpyEnlarged(const QString& path, int n, int frames, int times, QString* error) {
    // Each doubling keeps the pixels at even places and fills the gaps with means of their
    // neighbours, rounded down by the shift; 64-bit sums cannot overflow here. The last row and
    // column become zero. The rows 1 2 and 3 4 turn into 1 1 2 0, 2 2 3 0, 3 3 4 0 and 0 0 0 0.
    const QByteArray out = test::RunPython(QStringLiteral(R"PY(
import sys, numpy as np
path, n, frames, times = %1, %2, %3, %4
def double(a):
    m = a.shape[0]
    o = np.zeros((2 * m, 2 * m), np.int64)
    a = a.astype(np.int64)
    right = np.zeros_like(a); right[:, :-1] = a[:, 1:]
    down = np.zeros_like(a); down[:-1, :] = a[1:, :]
    diag = np.zeros_like(a); diag[:-1, :-1] = a[1:, 1:]
    o[0::2, 0::2] = a
    o[0::2, 1::2] = (a + right) >> 1
    o[1::2, 0::2] = (a + down) >> 1
    o[1::2, 1::2] = (a + right + down + diag) >> 2
    o[:, -1] = 0
    o[-1, :] = 0
    return o
raw = np.fromfile(path, dtype='<i2', offset=512, count=n * n * frames).reshape(frames, n, n)
for f in raw:
    a = f
    for _ in range(times):
        a = double(a)
    sys.stdout.buffer.write(a.astype('<i2').tobytes())
)PY")
                                                  .arg(QStringLiteral("'%1'").arg(path))
                                                  .arg(n)
                                                  .arg(frames)
                                                  .arg(times),
                                              {}, error);
    // The side doubles each time, so 64 enlarged twice gives 256.
    const int m = n << times;
    std::vector<Frame> result;
    const qsizetype size = qsizetype(m) * m * 2;
    for (qsizetype at = 0; at + size <= out.size(); at += size) {
        Frame f(std::size_t(m) * m);
        std::memcpy(f.data(), out.constData() + at, std::size_t(size));
        result.push_back(std::move(f));
    }
    // An error already reported by Python is kept, as it says more than the wrong frame count. The
    // error pointer must not be null.
    if (int(result.size()) != frames && error->isEmpty()) *error = QStringLiteral("numpy gave no frames");
    return result;
}

}  // namespace scint::pwtest
