// The Renography menu of a renography study's processing window: the first processing (the
// stage window, then the automatic uptake, circulation and transport fits), rebuilding the
// curves, the report switches of the protocol step 5030, the menu's enabling and the hidden
// self-test of the Levenberg-Marquardt optimiser. The window owns its analysis and hands it to
// each of them.
#include "display/studyheader.h"
#include "numerics/lmfit.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "renography/renodata.h"
#include "renography/renocirculationdlg.h"
#include "renography/renodatadlg.h"
#include "renography/renolungdlg.h"
#include "renography/renotransportdlg.h"
#include "renography/renofirstfits.h"
#include "renography/renouptakedlg.h"
#include "renography/renowindow.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datafilecheck.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QMenu>
#include <array>

namespace scint {

namespace {
// The records were written (a failure there has been told) and so was every curve slot the
// function's stages and dialogs wrote; a slot write that failed is told here.
bool RenographyCurvesWritten(DTPARenographyData& data, bool written) {
    const bool slotLost = data.TakeWriteError();
    if (written && slotLost)
        ShowMessage(QStringLiteral("The renography curves could not be written into %1").arg(data.DTPAdatasetname));
    return written && !slotLost;
}

// The registers a renography function fills, held apart from the window's until its result is
// stored: a result that was not written (a value beyond what the result dataset holds, a disk
// that refused it) leaves the window's registers as they were, and a dialog whose work did not
// go out takes its registers with it.
class PendingRegisters {
public:
    explicit PendingRegisters(const ScratchpadRegisters& window) {
        for (int n = 1; n <= kScratchpadRegisters; ++n) pending_.PutSPRegister(n, window.Register(n));
        Keep();
    }
    ScratchpadRegisters& operator*() { return pending_; }
    // What they hold now went out with the result.
    void Keep() {
        for (int n = 1; n <= kScratchpadRegisters; ++n) kept_[size_t(n - 1)] = pending_.Register(n);
    }
    // What they took since the last Keep did not go out.
    void Drop() {
        for (int n = 1; n <= kScratchpadRegisters; ++n) pending_.PutSPRegister(n, kept_[size_t(n - 1)]);
    }
    // Into the window's registers: those that changed.
    void CopyTo(ScratchpadRegisters& window) const {
        for (int n = 1; n <= kScratchpadRegisters; ++n)
            if (window.Register(n) != pending_.Register(n)) window.PutSPRegister(n, pending_.Register(n));
    }

private:
    ScratchpadRegisters pending_;
    std::array<QString, kScratchpadRegisters> kept_;
};

// The ROI curves ("roi1.c" .. "roi8.c", read up to the first missing one) the analysis is built
// from, one float per frame: a curve whose file does not hold the points its header names (a
// dynamic study cut short, a damaged header) would be analysed with zeros for the points it
// lacks. Empty when every curve holds its points.
QString RenographyCurvesFault(const QString& studyId) {
    if (!current().backend) return {};
    Dataset catalogue(*current().backend);
    for (int k = 1; k <= 8; ++k) {
        const QString name = QStringLiteral("roi%1.c").arg(k);
        const QString path = catalogue.GetFilename(studyId, name, 0);
        if (path.isEmpty()) break;
        DatasetFile file = DatasetFile::Open(path);
        DatasetBlocks blocks;
        if (!file.isOpen() || !ReadBlocks(file.fd(), &blocks) ||
            !FileHoldsNamedFrames(file.size(), blocks.header.nframes, int64_t(sizeof(float))))
            return MissingFramesMessage(name, DatasetTypeCode::Curve);
    }
    return {};
}
}  // namespace

void TProcesWindow::BindRenographyFunctions() {
    if (!renographystudy) return;
    RenoOptions options = RenoOptions::FromSettings();
    QPointer<TProcesWindow> self(this);
    options.status = [self](const QString& text) {
        if (!self) return;
        self->SetStatusText(text);
        if (!self->renostatus.contains(text)) self->renostatus.append(text);
    };
    renodata = std::make_shared<DTPARenographyData>(studyid, renographytype, current().backend, std::move(options));
    // A damaged result is said so when the study opens; the user builds it again.
    if (renodata->Damaged()) ShowMessage(renodata->ErrorText());

    auto bind = [this](const char* name, void (TProcesWindow::*handler)(QAction*)) {
        BindMenuItem(MenuItem(QLatin1String(name)), [this, handler](QAction* s) { (this->*handler)(s); });
    };
    bind("RenographyFirstProcessingMenu", &TProcesWindow::RenographyFirstProcessing);
    bind("RenographyUpdateCurvesMenu", &TProcesWindow::RenographyUpdateCurves);
    bind("RenographyEditStudyDataMenu", &TProcesWindow::RenographyEditStudyData);
    bind("RenographyEditCirculationFunctionMenu", &TProcesWindow::RenographyEditCirculationFunction);
    bind("RenographyEditTransportFunctionMenu", &TProcesWindow::RenographyEditTransportFunction);
    bind("RenographyEditUptakeFunctionMenu", &TProcesWindow::RenographyEditUptakeFunction);
    bind("RenographyReviewAllMenu", &TProcesWindow::RenographyReviewAll);
    bind("LMoptimizationMenu", &TProcesWindow::LMoptimization);
    bind("Renography6ImagesMenu", &TProcesWindow::Renography6Images);
    bind("Renography6ScaledImagesMenu", &TProcesWindow::Renography6Images);
    bind("Renography8ImagesMenu", &TProcesWindow::Renography8Images);
    bind("Renography8ScaledImagesMenu", &TProcesWindow::Renography8Images);
    const std::pair<const char*, int> panels[] = {{"RenographyPartialReportMenu", 0},     {"RenographyTotalReportMenu", 1},
                                                  {"RenographySmallCurvePanelMenu", 2},   {"RenographyLargeCurvePanelMenu", 3},
                                                  {"RenographySmallResultsPanelMenu", 5}, {"RenographyLargeResultsPanelMenu", 6}};
    for (const auto& [name, kind] : panels)
        BindMenuItem(MenuItem(QLatin1String(name)), [this, kind = kind](QAction* s) { RenographyReportPanel(s, kind); });
    connect(RenographyMenu, &QMenu::aboutToShow, this, [this] { RenographyMenuClick(); });
    RenographyMenuClick();
}

void TProcesWindow::RenographyMenuClick() {
    // While the page waits for a gesture or a text is edited, no renography function starts.
    const bool busy = movepending || resizepending || rubberband || textfieldpending || textfieldediting ||
                      imagetextediting || panmode || alignmode;
    const bool results = renodata && renodata->initialised && renodata->studyData.processed != 0;
    const auto enable = [this](const char* name, bool on) {
        QAction* item = MenuItem(QLatin1String(name));
        // An item whose function is not there stays off.
        if (item) item->setEnabled(on && HasHandler(item));
    };
    for (const char* name : {"RenographyFirstProcessingMenu", "RenographyEditStudyDataMenu", "RenographyUpdateCurvesMenu"})
        enable(name, !busy);
    for (const char* name : {"RenographyReviewAllMenu", "RenographyEditUptakeFunctionMenu",
                             "RenographyEditTransportFunctionMenu", "RenographyEditCirculationFunctionMenu"})
        enable(name, !busy && results);
    if (QMenu* report = Submenu(QStringLiteral("RenographyReportMenu"))) report->menuAction()->setEnabled(!busy && results);
}

bool TProcesWindow::RenographyInitialised() {
    bool ok = false;
    {
        WaitCursor wait;
        ok = renodata->initialised || renodata->InitData(0);
    }
    if (!ok) {
        ShowMessage(renodata->ErrorText());
        if (ProtocolReplaying()) StopProtocol();
    }
    return ok;
}

void TProcesWindow::RenographyFirstProcessing(QAction* sender) {
    if (!renodata) return;
    std::shared_ptr<DTPARenographyData> data = renodata;
    // Before the result dataset is made or rebuilt from them.
    if (const QString fault = RenographyCurvesFault(studyid); !fault.isEmpty()) {
        ShowMessage(fault);
        if (ProtocolReplaying()) StopProtocol();
        return;
    }
    if (!RenographyInitialised()) return;
    // Everything the processing writes goes into a staged copy of the result, published whole at
    // its end.
    if (!data->BeginFirstProcessing()) {
        ShowMessage(QStringLiteral("The renography results could not be written into %1").arg(data->DTPAdatasetname));
        if (ProtocolReplaying()) StopProtocol();
        return;
    }
    RecordedStep step(StepLineOf(sender));
    renostatus.clear();
    bool completed = false;
    {
        TRenoWindow stages(this, data.get(), renofirstinterval, renostageinterval);
        stages.exec();
        completed = stages.Completed();
    }
    if (!completed) {
        // The stage window was closed before its stages were through: nothing is stored.
        data->CancelFirstProcessing();
        if (ProtocolReplaying()) StopProtocol();
        EndFunction();
        return;
    }
    // The registers go to the window's only with the result they come from.
    PendingRegisters pending(*registers);
    {
        TDTPAKidneyUptakeDlg uptake(this, data, 1, *pending, renodlgfirstinterval, renodlgstepinterval);
        uptake.exec();
    }
    {
        TDTPAKidneyCirculationDlg circulation(this, data, 1, renodlgfirstinterval, renodlgstepinterval);
        circulation.exec();
    }
    {
        TDTPAKidneyTransportDlg transport(this, data, 1, *pending, renodlgfirstinterval, renodlgstepinterval);
        transport.exec();
    }
    {
        WaitCursor wait;
        // The result and its curve datasets go out as one: curves that cannot be made leave the
        // earlier processing's result and curves as they were.
        data->CopyToScratchpad(*pending);
        const bool stored = data->StoreCurves(*pending);
        if (!stored) data->CancelFirstProcessing();
        const bool written = stored && data->WriteData();
        if (written) pending.CopyTo(*registers);
        if (RenographyCurvesWritten(*data, written) && stored) step.Commit();
    }
    RenographyMenuClick();
    EndFunction();
    // A fit that failed stays in the status bar after the function.
    if (!renostatus.isEmpty())
        SetStatusText((ProtocolRecording() ? QStringLiteral("Protocol-creation! ") : QString()) +
                      renostatus.join(QStringLiteral("; ")));
}

void TProcesWindow::RenographyUpdateCurves(QAction* sender) {
    if (!renodata) return;
    const bool replaying = ProtocolReplaying();
    // The question comes before anything is recorded or rebuilt: No leaves both as they were.
    if (!replaying && !AskYesNo(QStringLiteral("Update renography curves?"), QStringLiteral("Warning!"))) {
        RenographyMenuClick();
        EndFunction();
        return;
    }
    // Curves that do not hold their points would rebuild the analysis with zeros for them.
    if (const QString fault = RenographyCurvesFault(studyid); !fault.isEmpty()) {
        ShowMessage(fault);
        if (replaying) StopProtocol();
        RenographyMenuClick();
        EndFunction();
        return;
    }
    RecordedStep step(StepLineOf(sender));
    bool rebuilt = false;
    {
        WaitCursor wait;
        // A damaged result is built again whole.
        rebuilt = renodata->InitData(renodata->initialised || renodata->Damaged() ? 1 : 0);
    }
    if (rebuilt) {
        step.Commit();
    } else {
        ShowMessage(renodata->ErrorText());
        if (replaying) StopProtocol();
    }
    RenographyMenuClick();
    EndFunction();
}

void TProcesWindow::RenographyEditStudyData(QAction* sender) {
    if (!renodata) return;
    std::shared_ptr<DTPARenographyData> data = renodata;
    if (!RenographyInitialised()) return;
    RecordedStep step(StepLineOf(sender));
    std::shared_ptr<StudyRecordStore> header;
    if (current().backend)
        header = std::make_shared<CatalogueStudyRecords>(DefaultStudyHeaderContext(*current().backend), studyid);
    TDTPAEditRenoDataDlg dlg(this, &data->studyData, data->roiData.nbrFrames, header, registers.get());
    if (dlg.exec() == QDialog::Accepted) {
        // The study data goes into the result dataset at once, with the records as they are.
        const bool written = data->CommitResult();
        if (!data->TakeWriteError() && written)
            step.Commit();
        else
            ShowMessage(QStringLiteral("The renography study data could not be written into %1").arg(data->DTPAdatasetname));
        RefreshStudyHeaders();
    }
    EndFunction();
}

void TProcesWindow::RenographyReviewAll(QAction* sender) {
    RenographyReview(sender,
                     {RenoReviewDialog::Lung, RenoReviewDialog::Uptake, RenoReviewDialog::Transport,
                      RenoReviewDialog::Circulation},
                     true);
}

void TProcesWindow::RenographyEditUptakeFunction(QAction* sender) {
    RenographyReview(sender, {RenoReviewDialog::Uptake, RenoReviewDialog::Transport, RenoReviewDialog::Circulation}, true);
}

void TProcesWindow::RenographyEditTransportFunction(QAction* sender) {
    RenographyReview(sender, {RenoReviewDialog::Transport}, true);
}

void TProcesWindow::RenographyEditCirculationFunction(QAction* sender) {
    RenographyReview(sender, {RenoReviewDialog::Circulation}, false);
}

void TProcesWindow::RenographyReview(QAction* sender, std::initializer_list<RenoReviewDialog> dialogs, bool storeCurves) {
    if (!renodata) return;
    std::shared_ptr<DTPARenographyData> data = renodata;
    RecordedStep step(StepLineOf(sender));
    // Every dialog's work went out; one that did not is told, and the step is not recorded.
    bool published = true;
    // The registers go to the window's only with the result they come from.
    PendingRegisters pending(*registers);
    for (RenoReviewDialog dialog : dialogs) {
        switch (dialog) {
        case RenoReviewDialog::Lung:
            // The lung correction, when it is on and the study has a lung curve (roi7) to correct
            // with, and the plasma fit over the blood curve it leaves.
            if (data->LungCorr() && data->NbrROIs() >= 7) {
                {
                    TDTPALungCorrDlg dlg(this, data, renodlgfirstinterval);
                    dlg.exec();
                }
                data->RenoExpFit();
            }
            break;
        case RenoReviewDialog::Uptake: {
            TDTPAKidneyUptakeDlg dlg(this, data, 0, *pending);
            dlg.exec();
            break;
        }
        case RenoReviewDialog::Transport: {
            TDTPAKidneyTransportDlg dlg(this, data, 0, *pending);
            dlg.exec();
            break;
        }
        case RenoReviewDialog::Circulation: {
            TDTPAKidneyCirculationDlg dlg(this, data, 0);
            dlg.exec();
            break;
        }
        }
        // Each dialog's work is published as it ends (after the dialog is gone: the circulation
        // dialog computes the plasma flow's SD on leaving), with the curve datasets made from it.
        // A dialog whose curve slots were not all written is not published.
        WaitCursor wait;
        const bool stored = !storeCurves || data->StoreCurves(*pending);
        const bool committed = stored && data->CommitResult();
        if (stored && !committed)
            ShowMessage((data->TakeWriteError() ? QStringLiteral("The renography curves could not be written into %1")
                                                : QStringLiteral("The renography results could not be written into %1"))
                            .arg(data->DTPAdatasetname));
        // The analysis is again what is stored where the dialog's work did not go out, and so
        // are the registers.
        if (committed)
            pending.Keep();
        else
            pending.Drop();
        published = published && committed;
    }
    data->CopyToScratchpad(*pending);
    const bool stored = !storeCurves || data->StoreCurves(*pending);
    // The records go into the result dataset with the curves made from them, as one.
    const bool written = stored && data->WriteData();
    if (written) pending.CopyTo(*registers);
    if (RenographyCurvesWritten(*data, written) && stored && published) step.Commit();
    EndFunction();
}

void TProcesWindow::LMoptimization(QAction*) { ShowMessage(lmoptimizsation()); }

namespace {
// A page of summed images: the scaled items show the later images on one scale.
void PlaceRenographyImages(TProcesWindow& w, QAction* sender, int kind) {
    if (!w.renodata) return;
    if (sender && sender->objectName().contains(QLatin1String("Scaled"))) kind += 10;
    RecordedStep step(w.StepLineOf(sender));
    QStringList missing;
    int placed = 0;
    {
        WaitCursor wait;
        placed = w.renodata->DisplayImages(kind, *w.displaymanager, &missing);
    }
    w.InvalidatePage();
    if (placed > 0) step.Commit();
    w.EndFunction();
    // Summed images the study lacks (or that cannot be read) are skipped; the user reads
    // which in the status bar.
    if (!missing.isEmpty())
        w.SetStatusText(QStringLiteral("Summed images not shown: %1").arg(missing.join(QStringLiteral(", "))));
}
}  // namespace

void TProcesWindow::Renography6Images(QAction* sender) { PlaceRenographyImages(*this, sender, 0); }
void TProcesWindow::Renography8Images(QAction* sender) { PlaceRenographyImages(*this, sender, 1); }

void TProcesWindow::RenographyReportPanel(QAction* sender, int kind) {
    if (!renodata) return;
    RecordedStep step(StepLineOf(sender));
    // No room on the page: the panel is not made (and the page has stopped a replay).
    if (renodata->DisplayReport(kind, *displaymanager)) {
        step.Commit();
        // The two reports are the pages that go out (print, JPEG, PACS); the panels are parts of
        // a page the user lays out. A report file brings its own header back, so the panels it
        // makes again do not come here.
        if (kind == 0 || kind == 1) PlaceReportStudyHeader();
    }
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::PlaceReportStudyHeader() {
    if (!displaymanager->GetObjectList(kDisplayStudyHeader).empty()) return;
    // The patient of the analysis, also when the window's pickers have moved to another study.
    std::unique_ptr<StudyHeader> header = NewStudyHeader(renodata->studyID);
    StudyHeader* shown = header.get();
    // Asked first: a page without room keeps the report, and a replay goes on.
    if (!displaymanager->HasRoom(shown->width, shown->height) || StudyHeader::GetDisplayPosition(header) != 0) {
        const QString text = QStringLiteral("No room for the study header: the report does not name the patient");
        if (ProtocolReplaying())
            SetStatusText(text);
        else
            ShowMessage(text);
        return;
    }
    shown->Show();
}

StepDispatch TProcesWindow::RenographyOptions() {
    int a[8] = {};
    const int n = ScanProtocolLine("%d %d %d %d %d %d %d %d", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7]);
    if (n < 0) return StepDispatch::Started;  // no line: the replay has stopped
    if (n != 8) {
        // A short line would hide the items it leaves out, unseen.
        ShowMessage(QStringLiteral("Protocol-error!! Illegal renography options: %1 of 8 numbers").arg(n));
        StopProtocol();
        return StepDispatch::Started;
    }
    if (renodata) {
        for (int kidney = 0; kidney < 2; ++kidney) {
            int32_t& word = renodata->studyData.kidneyWord[size_t(kidney)];
            for (int k = 0; k < 4; ++k) {
                // A set bit hides the item in the report.
                const int32_t bit = int32_t(0x10000) << k;
                if (a[4 * kidney + k] == 0)
                    word |= bit;
                else
                    word &= ~bit;
            }
        }
    }
    SetProtocolTimer(true);
    return StepDispatch::Started;
}

}  // namespace scint
