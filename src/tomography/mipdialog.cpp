/*
 * Lets the user, or a replayed protocol, turn a loaded slice stack into a new dataset of rotating
 * projections. The constructor reads the slices and resamples them where needed, FormShow fills in
 * the fields, and Ok checks the input, opens a staged file, writes header and frames and commits
 * it. The projections run on a worker thread while a nested event loop keeps the interface alive,
 * and running_ keeps a second Ok or a close from getting in meanwhile. In a replay a timer takes
 * the place of the Ok button, and a failure in Ok ends the protocol through StopReplay.
 */
#include "tomography/mipdialog.h"

#include "admin/createdatasetdlg.h"
#include "display/image.h"
#include "platform/binio.h"
#include "platform/dialogparts.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/parallel.h"
#include "platform/system.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/current.h"
#include "store/dataset.h"
#include "tomography/fusion.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <new>
#include <omp.h>

namespace scint {

// Looks the name up in the current study and compares the file found there with each input as
// files, not as plain text. Without a backend, or without a dataset of that name, there is nothing
// to overwrite and the answer is false.
bool WouldOverwriteInput(const QString& name, const QStringList& inputPaths) {
    if (!current().backend) return false;
    const QString existing = Dataset(CurrentBackend()).GetFilename(current().CurStudyID, name, 0);
    if (existing.isEmpty()) return false;
    for (const QString& input : inputPaths) {
        if (QFileInfo(existing) == QFileInfo(input)) {
            ShowMessage(QStringLiteral("Dataset %1 is an input of this function and cannot be overwritten!").arg(name));
            return true;
        }
    }
    return false;
}

TCreateMIPImageDlg::TCreateMIPImageDlg(QWidget* owner, Image* slices) : QDialog(owner), sourceImage_(slices) {
    setObjectName(QStringLiteral("CreateMIPImageDlg"));
    setWindowTitle(QStringLiteral("Create MIP image"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    CreateMIPImageAngularIncEdit = edit("CreateMIPImageAngularIncEdit");
    CreateMIPImageDatasetNameEdit = edit("CreateMIPImageDatasetNameEdit");
    CreateMIPImageDatasetNameEdit->setMaxLength(kDatasetNameLength);
    CreateMIPImageCutOffEdit = edit("CreateMIPImageCutOffEdit");
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("Ok"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("Cancel"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Angular increment in degrees:"), this), 0, 0);
    grid->addWidget(CreateMIPImageAngularIncEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Dataset name:"), this), 1, 0);
    grid->addWidget(CreateMIPImageDatasetNameEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Cut off:"), this), 2, 0);
    grid->addWidget(CreateMIPImageCutOffEdit, 2, 1);
    grid->addLayout(ButtonRow(OkButton, CancelButton), 3, 0, 1, 2);
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    CreateMIPImageProtocolTimer = new QTimer(this);
    CreateMIPImageProtocolTimer->setObjectName(QStringLiteral("CreateMIPImageProtocolTimer"));
    CreateMIPImageProtocolTimer->setInterval(500);
    CreateMIPImageProtocolTimer->setSingleShot(true);
    connect(CreateMIPImageProtocolTimer, &QTimer::timeout, this, [this] { StartProtocolProcessing(); });
    setFixedSize(453, 176);

    // Without an image the stack stays empty; Ok tests for that before it touches sourceImage_.
    if (!sourceImage_) return;
    header_ = sourceImage_->Header();
    source_.width = sourceImage_->imwidth;
    source_.height = sourceImage_->imheight;
    const int frames = std::max(sourceImage_->nframes, 1);
    if (header_.type == DatasetTypeCode::GatedTomographic) {
        // The header's interval and slice counts are believed only as far as the frames the
        // dataset holds: a damaged header would otherwise ask for a stack of gigabytes.
        source_.slicesPerInterval = std::clamp(sourceImage_->slicesperinterval, 1, frames);
        // The slice count is settled first because it bounds the intervals: with 100 frames and a
        // header of 8 intervals of 40 slices, 100 / 40 leaves 2 intervals. Both counts are at
        // least 1, so the division and the range of the clamp hold.
        source_.intervals = std::clamp(sourceImage_->nintervals, 1, frames / source_.slicesPerInterval);
    } else {
        source_.slicesPerInterval = frames;
    }
    source_.pixelDepth = header_.pixeldepth;
    source_.isPET = header_.modality.trimmed() == QLatin1String("PT");
    plan_ = PlanMip(source_);
    // The slices as read, the stack projected, one interval interleaved as floats, and a batch
    // of projections (at most a turn, at most 64 MB).
    const double sourceFrames = static_cast<double>(source_.intervals) * source_.slicesPerInterval;
    const double planFrames = static_cast<double>(plan_.intervals) * plan_.slicesPerInterval;
    // For 64 plain slices of 128 x 128 the terms are 2 + 2 + 4.4 + 11.3 MB, about 20 MB. The sum
    // is formed in double, so large matrices cannot overflow it.
    const double bytes = 2.0 * source_.width * source_.height * sourceFrames + 2.0 * plan_.SliceSize() * planFrames +
                         4.0 * plan_.SliceSize() * (plan_.slicesPerInterval + 7) +
                         std::min(64.0 * (1 << 20), 2.0 * plan_.OutputFrameSize() * 360);
    // A refusal leaves sliceStack_ empty: the dialog can still be shown, and Ok then reports that
    // there is nothing to project.
    if (!FitsInMemory(bytes)) {
        ShowMessage(QStringLiteral("Not enough memory"));
        return;
    }
    // An allocation can fail even after the estimate has passed; clearing the stack leaves the
    // dialog in the same state as the refusal above.
    try {
        WaitCursor wait;
        std::vector<int16_t> read;
        ReadImageStack(*sourceImage_, 1, source_.intervals * source_.slicesPerInterval, &read);
        sliceStack_ = MipStack(source_, plan_, read);
    } catch (const std::bad_alloc&) {
        sliceStack_.clear();
        ShowMessage(QStringLiteral("Not enough memory"));
    }
}

void TCreateMIPImageDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

// Called at each showing. In a replay it takes the name line and then the number line, the order
// in which Ok records them, and disables both buttons so that the timer alone starts the work.
void TCreateMIPImageDlg::FormShow() {
    const bool replaying = ProtocolReplaying();
    if (replaying) {
        QString name = CreateMIPImageDatasetNameEdit->text();
        // When the name is missing, the number line is not read at all. The closing is put off to
        // the event loop because the dialog is still being shown here.
        if (!ReadProtocolText(&name, kDatasetNameLength) || ScanProtocolLine("%d %d", &cutOff, &angularIncrement) < 0) {
            // The lines ran out: the replay has been stopped.
            QTimer::singleShot(0, this, [this] { QDialog::reject(); });
            return;
        }
        CreateMIPImageDatasetNameEdit->setText(name);
    }
    CreateMIPImageCutOffEdit->setText(QString::number(cutOff));
    CreateMIPImageAngularIncEdit->setText(QString::number(angularIncrement));
    if (replaying) {
        CreateMIPImageDatasetNameEdit->setEnabled(false);
        OkButton->setEnabled(false);
        CancelButton->setEnabled(false);
        CreateMIPImageProtocolTimer->start();
    }
}

void TCreateMIPImageDlg::StartProtocolProcessing() {
    CreateMIPImageProtocolTimer->stop();
    Ok();
}

// Goes straight to QDialog::reject, because this class's own reject ignores calls while a protocol
// is replaying.
void TCreateMIPImageDlg::StopReplay() {
    if (ProtocolReplaying()) StopRunningProtocol();
    QDialog::reject();
}

// Creates no file until the name, the increment, the stack and the overwrite test have passed.
// After a refusal the dialog stays open for the user to correct the input, while a replay is
// stopped.
void TCreateMIPImageDlg::Ok() {
    if (running_ || created_) return;
    const int increment = CToInt(CreateMIPImageAngularIncEdit->text());
    const int cut = CToInt(CreateMIPImageCutOffEdit->text());
    QString name = CreateMIPImageDatasetNameEdit->text();
    const bool replaying = ProtocolReplaying();
    if (name.trimmed().isEmpty()) {
        // A replay cannot ask for a name: it stops rather than wait at disabled buttons.
        if (replaying) {
            ShowMessage(QStringLiteral("Create MIP image: the protocol gives no dataset name"));
            StopReplay();
        }
        return;
    }
    // An increment of 7 would announce 360 / 7 = 51 projections, although 52 angles (270, 277, ...
    // 627) lie below 630.
    if (!MipIncrementDividesTurn(increment)) {
        // The frame count of the header is 360 / increment: only a divisor of the turn makes
        // it the number of projections written (and 0 would never end).
        ShowMessage(QStringLiteral("The angular increment must divide 360 degrees (1, 2, 3, 4, 5, 6, 8, 9, 10, ...)"));
        if (replaying) StopReplay();
        return;
    }
    if (sliceStack_.empty() || plan_.slicesPerInterval < 1) {
        ShowMessage(QStringLiteral("Create MIP image: the dataset holds no slices to project"));
        if (replaying) StopReplay();
        return;
    }
    // No message is needed here: WouldOverwriteInput has already told the user.
    if (WouldOverwriteInput(name, {sourceImage_->FileName()})) {
        if (replaying) StopReplay();
        return;
    }
    // Taken over only once accepted; these are the values recorded below.
    angularIncrement = increment;
    cutOff = cut;

    StagedDataset file;
    int fileVer = CurrentFileVersion();
    {
        // The result comes back through the pointers: an open file means go on. The header and the
        // protocol line use whatever name holds afterwards.
        TCreateDatasetDlg dlg(this, &name, header_.type, 2, &file);
        fileVer = dlg.FileVer();
    }
    if (!file.isOpen()) {
        if (replaying) StopReplay();
        return;
    }
    const NMdataset_entry h =
        MipHeader(header_, name, plan_, increment, sourceImage_->pixelwidth, sourceImage_->pixelheight);
    // Header, frames and commit each run only if the step before succeeded, so an incomplete file
    // is never committed.
    bool written = file.file.seek(HDROFFSET) && WriteHeader(file.fd(), &h, fileVer);
    if (written) written = CreateMIPImage(file.fd(), increment);
    if (written) {
        written = Dataset(CurrentBackend()).CommitDataset(&file);
        if (!written) ShowMessage(QStringLiteral("Unable to write dataset %1").arg(name));
    }
    if (!written) {
        // Nothing of it is left in the study; a replay cannot go on without it.
        if (replaying) StopReplay();
        return;
    }
    // Recorded only after the commit, so a failed or cancelled attempt leaves no lines in the
    // protocol.
    if (ProtocolRecording()) {
        RecordProtocolLine(name);
        RecordProtocolLine(QString::asprintf("%d %d", cutOff, angularIncrement));
    }
    created_ = true;
    accept();
}

// Runs ComputeMipSeries on a pool thread and waits for it in a local event loop. An increment of 3
// gives 120 projections per interval, so 8 intervals make a total of 960. The lambdas hold
// references to locals, so this function must not return before the worker has ended: a cancel
// only sets a flag, and the loop is left on the finished signal.
bool TCreateMIPImageDlg::CreateMIPImage(int fd, int increment) {
    const int perInterval = 360 / increment;
    const int total = perInterval * plan_.intervals;
    const size_t frameBytes = plan_.OutputFrameSize() * sizeof(int16_t);
    int64_t at = DATAOFFSET;
    // The frames arrive in order, so one running offset is enough; projections of 128 x 128 move
    // it by 32768 bytes each. fromRawData copies nothing, so the frames must stay in place until
    // the write returns.
    auto write = [&](const int16_t* frames, int count) {
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(frames),
                                                         static_cast<qsizetype>(frameBytes * count));
        if (!WriteBytesAt(fd, bytes, at)) return false;
        at += static_cast<int64_t>(bytes.size());
        return true;
    };

    std::atomic<int> done{0};
    std::atomic<bool> cancel{false};
    // The worker uses the thread count set for this (the user-interface) thread.
    const int threads = ParallelThreads();
    running_ = true;
    WaitCursor wait;
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // Connected before setFuture, so that the end of a very short run cannot be missed.
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([&] {
        omp_set_num_threads(threads);
        return ComputeMipSeries(sliceStack_, plan_, increment, write, &done, &cancel);
    }));

    QProgressDialog progress(QStringLiteral("Creating MIP image"), QStringLiteral("Cancel"), 0, total, this);
    progress.setObjectName(QStringLiteral("CreateMIPImageProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    // Reaching the total must not reset or hide the dialog, because the last batch may still be
    // being written.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    QTimer tick;
    tick.setInterval(50);
    // Runs on the interface thread and links the two sides: it reads the worker's counter and
    // passes a pressed Cancel on through the atomic flag.
    auto update = [&] {
        const int n = std::min(done.load(), total);
        progress.setValue(n);
        if (ProcessingHost* host = ThisProces())
            host->SetStatusText(QString::asprintf("Creating image %d of %d", n, perInterval));
        if (progress.wasCanceled()) cancel = true;
    };
    connect(&tick, &QTimer::timeout, &progress, update);
    tick.start();
    // A quit that comes before exec has no effect, so the loop is entered only while the finish
    // has not been delivered yet.
    if (!watcher.isFinished()) loop.exec();
    tick.stop();
    // A last look catches a Cancel pressed since the last tick; it discards the result even if the
    // worker had finished.
    update();
    running_ = false;
    const bool complete = watcher.result() && !cancel.load();
    if (!complete && !cancel.load()) ShowMessage(QStringLiteral("Unable to write the MIP image"));
    return complete;
}

void TCreateMIPImageDlg::Cancel() {
    if (running_) return;
    QDialog::reject();
}

void TCreateMIPImageDlg::reject() {
    // Esc and the close box while a replay drives the dialog, or while it computes, do nothing.
    if (running_ || ProtocolReplaying()) return;
    QDialog::reject();
}

}  // namespace scint
