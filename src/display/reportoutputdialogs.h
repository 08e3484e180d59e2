#pragma once
// The forms around report output: printing the whole page, a scaled preview of the used
// area, the JPEG file name and quality, and the page size.
#include <QDialog>
#include <QPageSize>
#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace scint {

class DisplayManager;
class PageProtocol;

class TPrintSetupDlg : public QDialog {
    Q_OBJECT
public:
    TPrintSetupDlg(QWidget* owner, DisplayManager* page, const QString& printer);

    // Lists the installed printers and selects the one named at construction (or the first).
    // A printer that prints into `outputfile` comes first in the list, under its name, and is
    // selected.
    void FormShow();
    // Prints the page and closes; stays open with a message when nothing can be printed.
    void Print();
    void Cancel() { reject(); }

    // When set, the printer named at construction prints into this PDF file (print to file),
    // on paper of `pdfpagesize`; it is the first printer of the list.
    QString outputfile;
    QPageSize pdfpagesize{QPageSize::A4};

    QComboBox* PrintSetupPrintersComboBox = nullptr;
    QSpinBox* PageSetupCopiesSpinBox = nullptr;
    QRadioButton* PrintSetupPortraitRadioButton = nullptr;
    QRadioButton* PrintSetupLandscapeRadioButton = nullptr;
    QRadioButton* PrintSetupFullPageRadioButton = nullptr;
    QRadioButton* PrinterSetupPartialPageRadioButton = nullptr;
    QPushButton* PrintSetupPrintButton = nullptr;
    QPushButton* PrintSetupCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QPointer<DisplayManager> page_;
    QString printer_;
    bool listed_ = false;
    int pdfindex_ = -1;  // the list's entry of the printer into `outputfile`
};

class TScaledReportWindow : public QWidget {
    Q_OBJECT
public:
    // Shows the used area of the page scaled to the window; frees itself when closed.
    TScaledReportWindow(QWidget* owner, DisplayManager* page);

    int UsedWidth() const { return usedwidth_; }
    int UsedHeight() const { return usedheight_; }
    // Draws what the window shows into a painter of the window's size.
    void PaintPage(QPainter& p, int w, int h);

    QWidget* ScaledReportImage = nullptr;

private:
    QPointer<DisplayManager> page_;
    int usedwidth_ = 4;
    int usedheight_ = 4;
};

class TGetJPEGFilenameDlg : public QDialog {
    Q_OBJECT
public:
    TGetJPEGFilenameDlg(QWidget* owner, QString* name, int* quality, const QString& workDir);

    void FormShow();
    void Browse();
    void Ok();
    void Cancel();

    QLineEdit* GetJPEGFilenameFilenameEdit = nullptr;
    QLineEdit* GetJPEGFilenameCompressionEdit = nullptr;
    QPushButton* GetJPEGFilenameBrowseButton = nullptr;
    QPushButton* GetJPEGFilenameOkButton = nullptr;
    QPushButton* GetJPEGFilenameCancelButton = nullptr;

    void reject() override { Cancel(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QString* name_;
    int* quality_;
    QString workdir_;
};

class TSetPageSizeDlg : public QDialog {
    Q_OBJECT
public:
    // While a protocol replays the size is read from the protocol ("%d %d") and the dialog
    // is not shown.
    TSetPageSizeDlg(QWidget* owner, int* w, int* h, PageProtocol* protocol);

    void FormShow();
    void Ok();
    void Cancel();

    QLineEdit* SetPageSizeWidthEdit = nullptr;
    QLineEdit* SetPageSizeHeightEdit = nullptr;
    QPushButton* SetPageSizeOkButton = nullptr;
    QPushButton* SetPageSizeCancelButton = nullptr;

    // Esc and the close box act as Cancel, which does nothing while a protocol is recorded.
    void reject() override { Cancel(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    int* w_;
    int* h_;
    PageProtocol* protocol_;
};

}  // namespace scint
