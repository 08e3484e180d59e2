/*
 * Builds the print, JPEG name and page size dialogs and the scaled report window, and passes what
 * the user enters to the output functions or back to the caller. The JPEG and page size dialogs
 * return their results through pointers, which must stay valid as long as the dialog may use them;
 * Cancel leaves an empty name or a size of -1 there. In the three dialogs showEvent calls
 * FormShow, which loads the current values into the fields. The page size dialog also takes its
 * values from a protocol being replayed and adds them to one being recorded.
 */
#include "display/reportoutputdialogs.h"

#include "display/displaymanager.h"
#include "display/pagehost.h"
#include "display/reportoutput.h"
#include "platform/messages.h"
#include "platform/numbers.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <memory>

namespace scint {

// ======================================================================== print setup

TPrintSetupDlg::TPrintSetupDlg(QWidget* owner, DisplayManager* page, const QString& printer)
    : QDialog(owner), page_(page), printer_(printer) {
    setObjectName(QStringLiteral("PrintSetupDlg"));
    setWindowTitle(QStringLiteral("Print setup"));
    resize(482, 303);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Printer:"), this), 0, 0);
    // The list stays empty until FormShow fills it, at the first show or at the first Print.
    PrintSetupPrintersComboBox = new QComboBox(this);
    PrintSetupPrintersComboBox->setObjectName(QStringLiteral("PrintSetupPrintersComboBox"));
    grid->addWidget(PrintSetupPrintersComboBox, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Copies:"), this), 1, 0);
    PageSetupCopiesSpinBox = new QSpinBox(this);
    PageSetupCopiesSpinBox->setObjectName(QStringLiteral("PageSetupCopiesSpinBox"));
    PageSetupCopiesSpinBox->setMinimum(1);
    PageSetupCopiesSpinBox->setMaximum(999);
    PageSetupCopiesSpinBox->setValue(1);
    grid->addWidget(PageSetupCopiesSpinBox, 1, 1);

    // Radio buttons exclude each other among siblings of one parent, so each pair gets its own
    // group box; otherwise choosing a scaling would clear the orientation.
    auto* orientation = new QGroupBox(QStringLiteral("Paper orientation"), this);
    auto* ol = new QVBoxLayout(orientation);
    PrintSetupPortraitRadioButton = new QRadioButton(QStringLiteral("Portrait"), orientation);
    PrintSetupPortraitRadioButton->setObjectName(QStringLiteral("PrintSetupPortraitRadioButton"));
    PrintSetupLandscapeRadioButton = new QRadioButton(QStringLiteral("Landscape"), orientation);
    PrintSetupLandscapeRadioButton->setObjectName(QStringLiteral("PrintSetupLandscapeRadioButton"));
    PrintSetupPortraitRadioButton->setChecked(true);
    ol->addWidget(PrintSetupPortraitRadioButton);
    ol->addWidget(PrintSetupLandscapeRadioButton);
    grid->addWidget(orientation, 2, 0, 1, 2);

    auto* scaling = new QGroupBox(QStringLiteral("Scaling"), this);
    auto* sl = new QVBoxLayout(scaling);
    PrintSetupFullPageRadioButton = new QRadioButton(QStringLiteral("Full page"), scaling);
    PrintSetupFullPageRadioButton->setObjectName(QStringLiteral("PrintSetupFullPageRadioButton"));
    PrinterSetupPartialPageRadioButton = new QRadioButton(QStringLiteral("Partial page"), scaling);
    PrinterSetupPartialPageRadioButton->setObjectName(QStringLiteral("PrinterSetupPartialPageRadioButton"));
    PrintSetupFullPageRadioButton->setChecked(true);
    sl->addWidget(PrintSetupFullPageRadioButton);
    sl->addWidget(PrinterSetupPartialPageRadioButton);
    grid->addWidget(scaling, 2, 2);

    auto* buttons = new QHBoxLayout;
    PrintSetupPrintButton = new QPushButton(QStringLiteral("Print"), this);
    PrintSetupPrintButton->setObjectName(QStringLiteral("PrintSetupPrintButton"));
    PrintSetupPrintButton->setDefault(true);
    PrintSetupCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    PrintSetupCancelButton->setObjectName(QStringLiteral("PrintSetupCancelButton"));
    buttons->addStretch();
    buttons->addWidget(PrintSetupPrintButton);
    buttons->addWidget(PrintSetupCancelButton);
    grid->addLayout(buttons, 3, 0, 1, 3);
    connect(PrintSetupPrintButton, &QPushButton::clicked, this, [this] { Print(); });
    connect(PrintSetupCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

void TPrintSetupDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TPrintSetupDlg::FormShow() {
    // Every show starts from an empty list, so showing the dialog again does not double the
    // entries and picks up printers added or removed since.
    PrintSetupPrintersComboBox->clear();
    QStringList printers = QPrinterInfo::availablePrinterNames();
    // The printer the settings name that prints into a file is no installed printer: it is
    // listed first, under the name the settings give it, so the user sees where the page goes
    // (and may still choose an installed printer instead).
    pdfindex_ = -1;
    if (!outputfile.isEmpty()) {
        printers.prepend(printer_);
        pdfindex_ = 0;
    }
    PrintSetupPrintersComboBox->addItems(printers);
    // Without the file entry the printer from the settings is preselected, else the first one.
    // With no printers at all the index is -1, which Print() turns down.
    PrintSetupPrintersComboBox->setCurrentIndex(pdfindex_ >= 0 ? pdfindex_ : ChoosePrinter(printers, printer_));
    // Tells Print() that the list and pdfindex_ are valid, so a direct call does not fill them
    // again and lose the user's choice.
    listed_ = true;
}

void TPrintSetupDlg::Print() {
    DisplayManager* page = page_.data();
    if (!page) {
        ShowMessage(QStringLiteral("BeginScene failed"));
        return;
    }
    // Called directly while a protocol replays, without the dialog having been shown.
    if (!listed_) FormShow();
    const int index = PrintSetupPrintersComboBox->currentIndex();
    std::unique_ptr<QPrinter> printer;
    // Both tests are needed: with no output file and no printers, index and pdfindex_ are both -1
    // and would match.
    if (!outputfile.isEmpty() && index == pdfindex_) {
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(outputfile);
        printer->setPageSize(pdfpagesize);
    } else {
        // An empty list gives index -1; without this check the lookup below would go by an empty
        // name.
        if (index < 0) {
            ShowMessage(QStringLiteral("Printer index out of range"));
            return;
        }
        // The list holds only names, so the printer is looked up again by its text at the moment
        // of printing.
        const QPrinterInfo info = QPrinterInfo::printerInfo(PrintSetupPrintersComboBox->itemText(index));
        printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    // Copies, orientation and resolution apply to both kinds of printer, and must be set before
    // PrintReportPage begins painting and measures the device.
    printer->setCopyCount(PageSetupCopiesSpinBox->value());
    printer->setPageOrientation(PrintSetupPortraitRadioButton->isChecked() ? QPageLayout::Portrait
                                                                           : QPageLayout::Landscape);
    printer->setResolution(600);
    QString error;
    // After a failure the dialog stays open with its settings, so the user can choose another
    // printer and try again; only a successful job closes it.
    if (!PrintReportPage(*page, *printer, &error)) {
        ShowMessage(error);
        return;
    }
    accept();
}

// ======================================================================== scaled report

namespace {
// The drawing surface of the scaled window. It holds no page of its own and hands each paint event
// to its owner, which is also its parent widget and therefore outlives the calls made here.
class ScaledImage : public QWidget {
public:
    ScaledImage(TScaledReportWindow* owner) : QWidget(owner), owner_(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The current widget size is passed at every paint, so the picture follows when the window
        // is resized.
        owner_->PaintPage(p, width(), height());
    }

private:
    TScaledReportWindow* owner_;
};
}  // namespace

TScaledReportWindow::TScaledReportWindow(QWidget* owner, DisplayManager* page) : QWidget(owner, Qt::Window), page_(page) {
    setObjectName(QStringLiteral("ScaledReportWindow"));
    setWindowTitle(QStringLiteral("Scaled report"));
    // The window deletes itself when closed, so it must be created with new, and a plain pointer
    // to it is invalid after that.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(607, 515);
    // Measured once, when the window opens. Scale and clip keep this size even if objects are
    // added to the page or removed later.
    if (page) page->GetLowerRightCorner(usedwidth_, usedheight_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ScaledReportImage = new ScaledImage(this);
    ScaledReportImage->setObjectName(QStringLiteral("ScaledReportImage"));
    layout->addWidget(ScaledReportImage);
}

void TScaledReportWindow::PaintPage(QPainter& p, int w, int h) {
    // Saved and restored so that scale and clip do not reach whatever the caller paints next.
    p.save();
    // The layout is designed for the used area and scaled to whatever the window gives it.
    p.scale(static_cast<qreal>(w) / usedwidth_, static_cast<qreal>(h) / usedheight_);
    // Set after the scale, so the rectangle is in page pixels and covers the whole widget.
    p.setClipRect(QRect(0, 0, usedwidth_, usedheight_));
    p.fillRect(QRect(0, 0, usedwidth_, usedheight_), QColor::fromRgba(0xFF000000));
    // When the page is gone, the black fill is all that is shown.
    if (DisplayManager* page = page_.data()) page->Paint(p);
    p.restore();
}

// ======================================================================== JPEG file name

TGetJPEGFilenameDlg::TGetJPEGFilenameDlg(QWidget* owner, QString* name, int* quality, const QString& workDir)
    : QDialog(owner), name_(name), quality_(quality), workdir_(workDir) {
    // The file name and quality are not copied into the dialog: `name` and `quality` point to the
    // caller's variables, which FormShow reads and the buttons write.
    setObjectName(QStringLiteral("GetJPEGFilenameDlg"));
    setWindowTitle(QStringLiteral("Save report as.."));
    resize(381, 200);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Filename:"), this), 0, 0);
    GetJPEGFilenameFilenameEdit = new QLineEdit(this);
    GetJPEGFilenameFilenameEdit->setObjectName(QStringLiteral("GetJPEGFilenameFilenameEdit"));
    grid->addWidget(GetJPEGFilenameFilenameEdit, 0, 1, 1, 2);
    GetJPEGFilenameBrowseButton = new QPushButton(QStringLiteral("Browse"), this);
    GetJPEGFilenameBrowseButton->setObjectName(QStringLiteral("GetJPEGFilenameBrowseButton"));
    grid->addWidget(GetJPEGFilenameBrowseButton, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Quality:"), this), 1, 0);
    GetJPEGFilenameCompressionEdit = new QLineEdit(this);
    GetJPEGFilenameCompressionEdit->setObjectName(QStringLiteral("GetJPEGFilenameCompressionEdit"));
    grid->addWidget(GetJPEGFilenameCompressionEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("(1-100)"), this), 1, 2);
    auto* buttons = new QHBoxLayout;
    GetJPEGFilenameOkButton = new QPushButton(QStringLiteral("Ok"), this);
    GetJPEGFilenameOkButton->setObjectName(QStringLiteral("GetJPEGFilenameOkButton"));
    GetJPEGFilenameOkButton->setDefault(true);
    GetJPEGFilenameCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    GetJPEGFilenameCancelButton->setObjectName(QStringLiteral("GetJPEGFilenameCancelButton"));
    buttons->addStretch();
    buttons->addWidget(GetJPEGFilenameOkButton);
    buttons->addWidget(GetJPEGFilenameCancelButton);
    grid->addLayout(buttons, 2, 0, 1, 4);
    connect(GetJPEGFilenameBrowseButton, &QPushButton::clicked, this, [this] { Browse(); });
    connect(GetJPEGFilenameOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(GetJPEGFilenameCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

void TGetJPEGFilenameDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TGetJPEGFilenameDlg::FormShow() {
    // Either pointer may be null; the fields then show an empty name and quality 100.
    GetJPEGFilenameFilenameEdit->setText(name_ ? *name_ : QString());
    GetJPEGFilenameCompressionEdit->setText(QString::asprintf("%d", quality_ ? *quality_ : 100));
}

void TGetJPEGFilenameDlg::Browse() {
    // A new name may be typed as well as an existing file picked; the caller decides what
    // happens to an existing file.
    const QString file = QFileDialog::getSaveFileName(this, QString(), workdir_, QStringLiteral("Image Files (*.jpg)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    // Leaving the file dialog without a choice keeps the name already typed.
    if (file.isEmpty()) return;
    // Stored at once, before Ok; a later Cancel empties it again.
    if (name_) *name_ = file;
    GetJPEGFilenameFilenameEdit->setText(file);
}

void TGetJPEGFilenameDlg::Ok() {
    const QString text = GetJPEGFilenameFilenameEdit->text();
    if (name_) *name_ = text;
    // The dialog stays open without a name, and the caller's string is already empty at this
    // point.
    if (text.isEmpty()) return;
    const int q = CToInt(GetJPEGFilenameCompressionEdit->text());
    // Stored before the range check: an entry of 120 reaches the caller's variable while the
    // dialog stays open. The caller must go by acceptance or by the name, not by this value alone.
    if (quality_) *quality_ = q;
    // The same range that SaveReportJPEG accepts.
    if (q >= 1 && q <= 100) {
        accept();
        return;
    }
    // The emptied field is the only sign to the user that the quality was refused; the file name
    // is kept.
    GetJPEGFilenameCompressionEdit->clear();
}

void TGetJPEGFilenameDlg::Cancel() {
    // The empty name tells the caller that nothing is to be saved, even if Browse or Ok had stored
    // one before.
    if (name_) name_->clear();
    QDialog::reject();
}

// ======================================================================== page size

TSetPageSizeDlg::TSetPageSizeDlg(QWidget* owner, int* w, int* h, PageProtocol* protocol)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), w_(w), h_(h), protocol_(protocol) {
    // The window flags ask for a title bar without a close button, which leaves Ok and Cancel as
    // the visible ways out.
    setObjectName(QStringLiteral("SetPageSizeDlg"));
    setWindowTitle(QStringLiteral("Set report size"));
    resize(270, 186);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Report width in pixels:"), this), 0, 0);
    SetPageSizeWidthEdit = new QLineEdit(this);
    SetPageSizeWidthEdit->setObjectName(QStringLiteral("SetPageSizeWidthEdit"));
    grid->addWidget(SetPageSizeWidthEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Report height in pixels:"), this), 1, 0);
    SetPageSizeHeightEdit = new QLineEdit(this);
    SetPageSizeHeightEdit->setObjectName(QStringLiteral("SetPageSizeHeightEdit"));
    grid->addWidget(SetPageSizeHeightEdit, 1, 1);
    auto* buttons = new QHBoxLayout;
    SetPageSizeOkButton = new QPushButton(QStringLiteral("Ok"), this);
    SetPageSizeOkButton->setObjectName(QStringLiteral("SetPageSizeOkButton"));
    SetPageSizeCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    SetPageSizeCancelButton->setObjectName(QStringLiteral("SetPageSizeCancelButton"));
    buttons->addStretch();
    buttons->addWidget(SetPageSizeOkButton);
    buttons->addWidget(SetPageSizeCancelButton);
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(SetPageSizeOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(SetPageSizeCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // One line is taken from the protocol per dialog created. This has to happen before the dialog
    // is shown, because FormShow copies the values from w_ and h_ into the fields.
    if (protocol_ && protocol_->Replaying()) {
        QString line;
        if (protocol_->ReadLine(&line)) {
            // Runs of blanks are collapsed first, so "768   1024" still splits into two parts; a
            // missing part becomes an empty string.
            const QStringList parts = line.simplified().split(QLatin1Char(' '));
            if (w_) *w_ = CToInt(parts.value(0));
            if (h_) *h_ = CToInt(parts.value(1));
        }
    }
}

void TSetPageSizeDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TSetPageSizeDlg::FormShow() {
    SetPageSizeWidthEdit->setText(QString::asprintf("%d", w_ ? *w_ : 0));
    SetPageSizeHeightEdit->setText(QString::asprintf("%d", h_ ? *h_ : 0));
}

void TSetPageSizeDlg::Ok() {
    // Rounded toward zero to a multiple of 8: 770 becomes 768, and 7 becomes 0. The caller gets
    // the rounded numbers, not the typed ones.
    const int w = RoundPageSize(CToInt(SetPageSizeWidthEdit->text()));
    const int h = RoundPageSize(CToInt(SetPageSizeHeightEdit->text()));
    if (w_) *w_ = w;
    if (h_) *h_ = h;
    if (protocol_ && protocol_->Recording() && !protocol_->Replaying())
        protocol_->AppendLine(QString::asprintf("%d %d", w, h));
    accept();
}

void TSetPageSizeDlg::Cancel() {
    // With a protocol running, Cancel does nothing: a cancelled dialog would record no line, and
    // the replay, which reads one for each dialog, would get out of step.
    if (protocol_ && (protocol_->Recording() || protocol_->Replaying())) return;
    // Ok stores multiples of 8, so -1 cannot be mistaken for an entered size.
    if (w_) *w_ = -1;
    if (h_) *h_ = -1;
    QDialog::reject();
}

}  // namespace scint
