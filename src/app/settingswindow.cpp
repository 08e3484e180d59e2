#include "app/settingswindow.h"

#include "app/setup.h"
#include "store/config.h"

#include <QAction>
#include <QHeaderView>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>

namespace scint {

namespace {

QTableWidget* MakeTable(const QStringList& headers, QWidget* parent) {
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

void AddRow(QTableWidget* table, const QStringList& cells) {
    const int row = table->rowCount();
    table->insertRow(row);
    for (int c = 0; c < cells.size() && c < table->columnCount(); ++c)
        table->setItem(row, c, new QTableWidgetItem(cells.at(c)));
}

QString Num(int v) { return QString::number(v); }

}  // namespace

SettingsWindow::SettingsWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("ScintMainForm"));
    auto* tabs = new QTabWidget(this);
    settingsTable_ = MakeTable({QStringLiteral("Setting"), QStringLiteral("Value")}, tabs);
    typeTable_ = MakeTable({QStringLiteral("Code"), QStringLiteral("Dataset type"), QStringLiteral("Extension")}, tabs);
    tabs->addTab(settingsTable_, QStringLiteral("Settings"));
    tabs->addTab(typeTable_, QStringLiteral("Dataset types"));
    setCentralWidget(tabs);

    QMenu* maintenance = menuBar()->addMenu(QStringLiteral("Maintenance"));
    setupMenu_ = maintenance->addAction(QStringLiteral("Scint setup"));
    setupMenu_->setObjectName(QStringLiteral("SetupMenu"));
    connect(setupMenu_, &QAction::triggered, this, [] { scint::Setup(settings().PrivateIniFilename); });
    QAction* quit = maintenance->addAction(QStringLiteral("Exit"));
    connect(quit, &QAction::triggered, this, &QWidget::close);

    resize(720, 560);
    ShowSettings(settings());
}

void SettingsWindow::ShowSettings(const Settings& s) {
    setWindowTitle(s.ApplName);
    statusBar()->showMessage(s.PrivateIniFilename);

    settingsTable_->setRowCount(0);
    const QList<QStringList> rows = {
        {QStringLiteral("Ini file"), s.PrivateIniFilename},
        {QStringLiteral("Application text file"), s.ApplTextFilename},
        {QStringLiteral("Application name"), s.ApplName},
        {QStringLiteral("Work directory"), s.WorkDir},
        {QStringLiteral("Export directory"), s.ExportDir},
        {QStringLiteral("DICOM file export directory"), s.DICOMfileExportDir},
        {QStringLiteral("Dataset ID file"), s.DatasetIDFilename},
        {QStringLiteral("Data directory"), s.DataDir},
        {QStringLiteral("Predefined ROI directory"), s.PredefROIDir},
        {QStringLiteral("Protocol directory"), s.ProtocolDir},
        {QStringLiteral("Department"), s.DepartmentID},
        {QStringLiteral("Last login name"), s.loginname},
        {QStringLiteral("Use local database"), Num(s.uselocaldatabase)},
        {QStringLiteral("Test DICOM"), Num(s.testdicom)},
        {QStringLiteral("Enable auto login"), Num(s.enableautologin)},
        {QStringLiteral("Create PACS RGB dataset"), Num(s.createPACSRGBdataset)},
        {QStringLiteral("Auto import"), Num(s.autoimport ? 1 : 0)},
        {QStringLiteral("Keep-alive timer"), Num(s.keepalivetimer)},
        {QStringLiteral("Date format code"), Num(s.dateformat)},
        {QStringLiteral("Palette minimum colour index"), Num(s.palmin)},
        {QStringLiteral("Palette colours"), Num(s.npalcolors)},
        {QStringLiteral("Palette minimum colour offset"), Num(s.mincoloroffset)},
        {QStringLiteral("Store renography curves"), Num(s.storerenocurves)},
        {QStringLiteral("ml per second"), Num(s.mlpersec)},
        {QStringLiteral("Renography learn mode"), Num(s.renolearnmode)},
        {QStringLiteral("Kidney transport calibration mode"), Num(s.kidneytransportcalmode)},
        {QStringLiteral("Protocol timer (ms)"), Num(s.protocoltimerinms)},
        {QStringLiteral("Study header frame, shadow, rounded corners"),
         QStringLiteral("%1, %2, %3").arg(s.studyheaderattrib.frame).arg(s.studyheaderattrib.shadow)
             .arg(s.studyheaderattrib.roundcorners)},
        {QStringLiteral("Study list end date"), s.EndDate.toString(Qt::ISODate)},
    };
    for (const QStringList& r : rows) AddRow(settingsTable_, r);
    for (int i = 0; i < s.RENOstudyname.size(); ++i)
        AddRow(settingsTable_, {QStringLiteral("Renography study %1").arg(i + 1),
                                QStringLiteral("%1 (type %2)").arg(s.RENOstudyname[i].name).arg(s.RENOstudyname[i].type)});
    for (int i = 0; i < s.Host.size(); ++i) {
        const MailboxEntry& m = s.Host[i];
        AddRow(settingsTable_,
               {QStringLiteral("Mailbox %1").arg(i + 1),
                m.directory.isEmpty() ? QStringLiteral("(none)")
                                      : QStringLiteral("%1 (kind %2)").arg(m.directory).arg(m.kind)});
    }
    settingsTable_->resizeColumnToContents(0);

    typeTable_->setRowCount(0);
    const qsizetype types = std::max(s.DatasetTypes.size(), s.DatasetExt.size());
    for (int i = 0; i < types; ++i) AddRow(typeTable_, {Num(i), s.DatasetTypeName(i), s.DatasetExtension(i)});
    typeTable_->resizeColumnToContents(1);
}

}  // namespace scint
