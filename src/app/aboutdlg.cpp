#include "app/aboutdlg.h"

#include "store/config.h"

#include <QApplication>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace scint {

QString CanvasTypeName(QWidget* window) {
    // Pages are drawn on images; name the engine that paints them, with the platform.
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&probe);
    QString engine;
    switch (p.paintEngine() ? p.paintEngine()->type() : QPaintEngine::User) {
    case QPaintEngine::Raster: engine = QStringLiteral("QRasterPaintEngine"); break;
    case QPaintEngine::OpenGL2: engine = QStringLiteral("QOpenGL2PaintEngineEx"); break;
    default: engine = QStringLiteral("QPaintEngine"); break;
    }
    Q_UNUSED(window);
    return QStringLiteral("%1 (%2)").arg(engine, QGuiApplication::platformName());
}

TAboutSCINTDlg::TAboutSCINTDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("AboutSCINTDlg"));
    setWindowTitle(QStringLiteral("About Scint"));
    setModal(true);
    auto* title = new QLabel(QStringLiteral("<b>%1</b>").arg(settings().ApplName.toHtmlEscaped()), this);
    auto* text = new QLabel(QStringLiteral("Nuclear-medicine processing workstation\nVersion %1, Qt %2")
                                .arg(QStringLiteral(SCINT_VERSION_TEXT), QString::fromLatin1(qVersion())),
                            this);
    AboutCanvasTypeEdit = new QLineEdit(this);
    AboutCanvasTypeEdit->setObjectName(QStringLiteral("AboutCanvasTypeEdit"));
    AboutCanvasTypeEdit->setReadOnly(true);
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Canvas:"), AboutCanvasTypeEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(OkButton, &QPushButton::clicked, this, &TAboutSCINTDlg::Ok);
}

void TAboutSCINTDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TAboutSCINTDlg::FormShow() { AboutCanvasTypeEdit->setText(CanvasTypeName(parentWidget())); }

void TAboutSCINTDlg::Ok() { accept(); }

}  // namespace scint
