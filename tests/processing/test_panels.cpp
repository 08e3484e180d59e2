// Curve and profile panels through the processing window's menus: placed from the Curves and
// Profiles menus, edited through their popup's "Edit" and a double click, saved with the page
// and reopened, and recorded and replayed on another study to the same page.
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/footer.h"
#include "display/pagedump.h"
#include "display/textfield.h"
#include "platform/binio.h"
#include "platform/egacolors.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "quantitation/curvepanel.h"
#include "quantitation/editcurvepaneldlg.h"
#include "quantitation/editprofilepaneldlg.h"
#include "quantitation/profilepanel.h"
#include "reports_fixture.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

namespace scint {
namespace {

using pwtest::ReportsTest;

class PanelPages : public ReportsTest {
protected:
    QString Path(const QString& id) { return Dataset(ws.Backend()).GetFilename(id); }

    // A curve dataset of a dynamic study: 60 frames of 1 s, then 20 of 10 s.
    QString AddCurve(const QString& studyId, const QString& name, float scale) {
        std::vector<float> v(80);
        for (int k = 0; k < 80; ++k) v[size_t(k)] = scale * float(100 + (k < 20 ? 40 * k : 800 - 5 * (k - 20)));
        ByteWriter w;
        for (float f : v) w.f32(f);
        const QString id = ws.AddRaw(studyId, name, DatasetTypeCode::Curve, 64, 64, 80, 4, w.data());
        Patch(id, [&](NMdataset_entry& h) {
            h.nphase = 2;
            h.nframephase = {60, 20, 0};
            h.imphasedur = {1.0f, 10.0f, 0.0f};
            h.rangeend = 260.0f;  // the source image's acquisition time
            h.maxvalue = *std::max_element(v.begin(), v.end());
        });
        return id;
    }
    // A horizontal profile of n values.
    QString AddProfile(const QString& studyId, const QString& name, int n, float scale) {
        ByteWriter w;
        float mx = 0;
        for (int i = 0; i < n; ++i) {
            const float v = scale * float(i * (n - i));
            w.f32(v);
            mx = std::max(mx, v);
        }
        const QString id = ws.AddRaw(studyId, name, DatasetTypeCode::Profile, n, 32, 1, 4, w.data());
        Patch(id, [&](NMdataset_entry& h) {
            h.profiledir = 0;
            h.maxvalue = mx;
        });
        return id;
    }
    void Patch(const QString& id, const std::function<void(NMdataset_entry&)>& change) {
        DatasetFile f = DatasetFile::Open(Path(id), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(ReadBlocks(f.fd(), &b));
        change(b.header);
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    // The next ordered picker takes these names, in this order.
    void Pick(const QStringList& names) {
        driver.Next([names](QDialog* d) {
            auto* s = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
            ASSERT_TRUE(s);
            for (const QString& name : names) {
                const auto found = s->SelectOrderedDatasetsStringGrid->findItems(name, Qt::MatchExactly);
                ASSERT_FALSE(found.isEmpty()) << name.toStdString();
                s->SelectOrderedDatasetsStringGrid->selectRow(found[0]->row());
                s->Select();
            }
            s->Ok();
        });
    }
    // The next settings dialog: minutes (curves), x from 0 to 4.5 with one decimal, blue axes
    // on a silver plot with a grid, absolute counts.
    void EditSettings() {
        driver.Next([](QDialog* d) {
            auto* e = dynamic_cast<TEditPlotPanelDlg*>(d);
            ASSERT_TRUE(e);
            if (auto* c = dynamic_cast<TEditCurvePanelDlg*>(d)) c->EditCurvePanelXTimeMinRadio->setChecked(true);
            e->XMinEdit->setText(QStringLiteral("0"));
            e->XMaxEdit->setText(QStringLiteral("4.5"));
            e->XFormatEdit->setText(QStringLiteral("%.1f"));
            e->XTextEdit->setText(QStringLiteral("Time in min"));
            e->YMaxEdit->setText(QStringLiteral("5000"));
            e->CoorSysColorCombo->setCurrentText(QStringLiteral("Blue"));
            e->CoorSysBgColorCombo->setCurrentText(QStringLiteral("Silver"));
            e->CoorSysGridCheck->setChecked(true);
            e->YScalingAbsoluteRadio->setChecked(true);
            e->Ok();
        });
    }
    // Saves the page as a report dataset of that name, closes the window and loads the report
    // (the study's first) in a new window.
    TProcesWindow* SaveAndReopen(TProcesWindow* w, const QString& studyId, const QString& name) {
        driver.datasetname = name;
        Click(w, "SaveReportMenu");
        Close(w);
        TProcesWindow* again = Open(studyId);
        Click(again, "LoadReportMenu");
        return again;
    }
    // Selects the object under a page point as a right press does.
    void SelectAt(TProcesWindow* w, int x, int y) { w->displaymanager->GetObjectType(x, y); }
    void RunReplay(TProcesWindow* w, const QStringList& lines) {
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = lines;
        s.curprotocolline = 0;
        s.protindex = 0;
        s.protocol = 1;
        s.runner = w;
        for (int i = 0; i < 50 && s.protocol; ++i) w->ProtocolManager();
        EXPECT_EQ(s.protocol, 0);
    }
};

TEST_F(PanelPages, CurvePanelInMinutesComesBackFromTheSavedReport) {
    AddCurve(study, "Left kidney", 1.0f);
    AddCurve(study, "Right kidney", 0.8f);
    TProcesWindow* w = Open(study);
    Pick({"Right kidney", "Left kidney"});
    Click(w, "DisplayCurvesMenu");
    DisplayManager& page = *w->displaymanager;
    ASSERT_EQ(page.ObjectCount(), 1);
    EXPECT_EQ(page.Entry(1)->type, kDisplayCurvePanel);
    auto* panel = dynamic_cast<CurvePanel*>(page.Object(1));
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->curves.n(), 2);
    EXPECT_EQ(panel->curves.curve(0).name, QStringLiteral("Right kidney"));
    EXPECT_EQ(panel->xaxis.maximum, 260.0f);

    // The popup of the panel offers "Edit", which opens the settings.
    SelectAt(w, page.Entry(1)->x + 20, page.Entry(1)->y + 20);
    ASSERT_TRUE(w->OpenPopup(kDisplayCurvePanel, QPoint(0, 0)));
    w->LastPopup()->close();
    EditSettings();
    Click(w, "EditCurvePanelMenu");
    EXPECT_EQ(panel->timeunit, 1);
    EXPECT_FLOAT_EQ(panel->curves.curve(0).times[61], 70.0f / 60.0f);
    EXPECT_EQ(panel->xaxis.maximum, 4.5f);
    EXPECT_EQ(panel->xaxis.color, EGAColors[3]);
    EXPECT_EQ(panel->plot->backgroundcolor, EGAColors[7]);
    EXPECT_TRUE(panel->plot->grid);
    EXPECT_FALSE(panel->percent);
    const std::vector<float> leftValues = panel->curves.curve(1).values;
    // The panel is drawn on the page in its background colour.
    EXPECT_EQ(page.Canvas().pixel(page.Entry(1)->x + 2, page.Entry(1)->y + 2), panel->backgroundcolor);
    // A profile panel and an object after both panels come back as well.
    AddProfile(study, "Spine", 64, 1.0f);
    Pick({"Spine"});
    Click(w, "DisplayProfilesMenu");
    auto footer = std::make_unique<Footer>(&page);
    footer->SetText(QStringLiteral("After the panels"));
    ASSERT_EQ(page.PlaceObject(footer), 0);
    ASSERT_EQ(page.ObjectCount(), 3);
    const QStringList before = DumpPageObjects(page);

    TProcesWindow* again = SaveAndReopen(w, study, QStringLiteral("Renogram report"));
    ASSERT_EQ(again->displaymanager->ObjectCount(), 3);
    EXPECT_EQ(DumpPageObjects(*again->displaymanager), before);
    EXPECT_EQ(dynamic_cast<Footer*>(again->displaymanager->Object(3))->text, QStringLiteral("After the panels"));
    auto* loaded = dynamic_cast<CurvePanel*>(again->displaymanager->Object(1));
    ASSERT_TRUE(loaded);
    EXPECT_FLOAT_EQ(loaded->curves.curve(0).times[61], 70.0f / 60.0f);
    EXPECT_EQ(loaded->curves.curve(1).values, leftValues);
}

TEST_F(PanelPages, RecordedPanelsReplayOnAnotherStudyToTheSamePage) {
    AddCurve(study, "Left kidney", 1.0f);
    AddCurve(study, "Right kidney", 0.8f);
    AddProfile(study, "Spine", 64, 1.0f);
    TProcesWindow* w = Open(study);
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {";Rec"};
    Pick({"Left kidney", "Right kidney"});
    Click(w, "DisplayCurvesMenu");
    Pick({"Spine"});
    Click(w, "DisplayProfilesMenu");
    DisplayManager& page = *w->displaymanager;
    ASSERT_EQ(page.ObjectCount(), 2);
    // A double click on a panel opens its settings.
    for (int n : {1, 2}) {
        w->lastmouse = QPoint(page.Entry(n)->x + 30, page.Entry(n)->y + 30);
        EditSettings();
        w->ReportImageDblClick();
    }
    const QStringList recorded = s.newprotocoltext;
    s.protcreat = 0;
    ASSERT_GE(recorded.size(), 30);
    EXPECT_EQ(recorded.mid(1, 4), (QStringList{"1209;Insert curve panel", "Left kidney", "Right kidney", "-"}));
    EXPECT_EQ(recorded.mid(8, 11),
              (QStringList{"1209 5;Edit", "1", "1", "8 3 7 20", "1 0", "0.000000 4.500000", "Time in min", "%.1f",
                           "0.000000 5000.000000", "cps", "%6.0f"}));
    EXPECT_EQ(recorded.mid(19, 11),
              (QStringList{"1302 5;Edit", "2", "0", "8 3 7 20", "1 0", "0.000000 4.500000", "Time in min", "%.1f",
                           "0.000000 5000.000000", "counts", "%6.0f"}));
    const QStringList before = DumpPageObjects(page);
    Close(w);

    // Another patient with other counts under the same names.
    const QString other = ws.AddStudy("Renography", "Other^Patient", "20000101-5555");
    AddCurve(other, "Right kidney", 3.0f);
    AddCurve(other, "Left kidney", 2.0f);
    AddProfile(other, "Spine", 64, 5.0f);
    TProcesWindow* v = Open(other);
    RunReplay(v, recorded.mid(1) + QStringList{"0;End"});
    EXPECT_EQ(DumpPageObjects(*v->displaymanager), before);
    auto* panel = dynamic_cast<CurvePanel*>(v->displaymanager->Object(1));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->curves.curve(0).values[0], 200.0f);  // this study's counts
    EXPECT_EQ(panel->timeunit, 1);
}

TEST_F(PanelPages, BadReplaysStopWithTheirMessage) {
    AddCurve(study, "Left kidney", 1.0f);
    TProcesWindow* w = Open(study);
    const struct {
        QStringList lines;
        const char* message;
        int objects;
    } cases[] = {
        {{"1209;Insert curve panel", "Left kidney", "Bladder", "-"}, "Dataset Bladder does not exist!", 0},
        {{"1209;Insert curve panel", "Left kidney", "-", "1209 5;Edit", "1", "1", "8 16 7 12"}, "Protocol-error!!", 1},
        {{"1209;Insert curve panel", "Left kidney", "-", "1209 5;Edit", "1", "2"}, "Protocol-error!!", 1},
        {{"1209;Insert curve panel", "Left kidney", "-", "1209 5;Edit", "1", "0", "8 3 7 12", "1 0", "inf 4"},
         "Protocol-error!!", 1},
        {{"1209;Insert curve panel", "Left kidney", "-", "1209 5;Edit", "3"}, "Protocol-error!!", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.join(" | ").toStdString());
        w->ErasePage(nullptr);
        MessageCapture messages;
        RunReplay(w, c.lines + QStringList{"0;End"});
        ASSERT_FALSE(messages.Messages().isEmpty());
        EXPECT_TRUE(messages.Messages().last().contains(QLatin1String(c.message))) << messages.Messages().last().toStdString();
        EXPECT_EQ(w->displaymanager->ObjectCount(), c.objects);
        if (auto* p = dynamic_cast<CurvePanel*>(w->displaymanager->Object(1))) {
            // A refused settings step changes nothing.
            EXPECT_EQ(p->xaxis.color, 0xFF000000u);
            EXPECT_EQ(p->timeunit, 0);
        }
    }
    // Seventeen curves are refused.
    QStringList many{"1209;Insert curve panel"};
    for (int i = 0; i < 17; ++i) many << "Left kidney";
    many << "-" << "0;End";
    w->ErasePage(nullptr);
    MessageCapture messages;
    RunReplay(w, many);
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
    ASSERT_FALSE(messages.Messages().isEmpty());
    EXPECT_TRUE(messages.Messages().last().contains("at most 16")) << messages.Messages().last().toStdString();
}

TEST_F(PanelPages, CancelledStepsRecordNothingAndAChosenFontStays) {
    AddProfile(study, "Spine", 64, 1.0f);
    ws.SetIni("fonts", "Large", "20,20,DejaVu Serif,1");
    ws.SetIni("fontid", "20", "Large");
    TProcesWindow* w = Open(study);
    driver.Next([](QDialog* d) { d->reject(); });
    Click(w, "DisplayProfilesMenu");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);

    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {";Rec"};
    Pick({"Spine"});
    Click(w, "DisplayProfilesMenu");
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    auto* panel = dynamic_cast<ProfilePanel*>(w->displaymanager->Object(1));
    ASSERT_TRUE(panel);
    const QStringList placed = s.newprotocoltext;
    SelectAt(w, 10, 10);
    driver.Next([](QDialog* d) {
        auto* e = dynamic_cast<TEditProfilePanelDlg*>(d);
        ASSERT_TRUE(e);
        e->FontCombo->setCurrentText(QStringLiteral("Large"));
        e->XMaxEdit->setText(QStringLiteral("10"));
        e->Cancel();
    });
    Click(w, "EditProfilePanelMenu");
    EXPECT_EQ(s.newprotocoltext, placed);
    EXPECT_EQ(panel->fontid, 20);
    EXPECT_EQ(panel->fontname, QStringLiteral("Large"));
    EXPECT_EQ(panel->xaxis.maximum, 64.0f);
    s.protcreat = 0;
}


TEST_F(PanelPages, PanelsReopenedAndSavedAgainGiveTheSameReportBytes) {
    // The report file takes the version of the study's "Study header", and the panels' records
    // hold dataset headers, whose layout (and name code page) follows the version, as does the
    // code page of a text field's lines.
    // 403 is the layout of today; before 403 the header ends otherwise, before 401 the heart
    // axes, before 390 the names are code page 850 and before 306 more fields mean nothing.
    for (const char* version : {"SCINT403", "SCINT402", "SCINT399", "SCINT389", "SCINT300"}) {
        SCOPED_TRACE(version);
        const QString id = ws.AddStudy("Bone scan", QStringLiteral("Patient^%1").arg(QLatin1String(version)),
                                       QStringLiteral("19500505-%1").arg(FileVersion(QLatin1String(version))));
        {
            DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(id, kStudyHeaderName, 0), DatasetFile::ReadWrite);
            DatasetBlocks b;
            ASSERT_TRUE(ReadBlocks(f.fd(), &b));
            const FiletypeInfoScope scope{QString::fromLatin1(version)};
            ASSERT_TRUE(WriteBlocks(f.fd(), &b));
        }

        // A curve panel in minutes with its own settings, a gated curve panel (frame
        // numbers, percent), a profile panel of two lengths, and a text field after them.
        AddCurve(id, "Niere links \u00fc", 1.0f);
        AddCurve(id, "Right kidney", 0.8f);
        ByteWriter v;
        for (int k = 0; k < 16; ++k) v.f32(float(1000 + 50 * k - 3 * k * k));
        const QString gated = ws.AddRaw(id, "LV", DatasetTypeCode::Curve, 64, 64, 16, 4, v.data());
        Patch(gated, [](NMdataset_entry& h) {
            h.nphase = 1;
            h.nframephase = {16, 0, 0};
            h.imphasedur = {0.05f, 0.0f, 0.0f};
            h.maxvalue = 1100.0f;
            h.rangeend = 0.0f;  // no acquisition time: frame numbers
            h.tableheight = 12.5f;
            h.heartaxes = 2;
        });
        AddProfile(id, "Spine \u00e4", 64, 1.0f);
        AddProfile(id, "Short", 20, 2.5f);
        TProcesWindow* w = Open(id);
        DisplayManager& page = *w->displaymanager;
        Pick({"Niere links \u00fc", "Right kidney"});
        Click(w, "DisplayCurvesMenu");
        SelectAt(w, 10, 10);
        EditSettings();
        Click(w, "EditCurvePanelMenu");
        Pick({"LV"});
        Click(w, "DisplayCurvesMenu");
        Pick({"Spine \u00e4", "Short"});
        Click(w, "DisplayProfilesMenu");
        auto field = std::make_unique<TextField>(&page, 0, 0, 256, 64);
        ASSERT_TRUE(field->SetLine(0, QStringLiteral("Gr\u00fc\u00dfe nach den Kurven")));
        ASSERT_EQ(page.PlaceObject(field), 0);
        ASSERT_EQ(page.ObjectCount(), 4);
        auto* gatedPanel = dynamic_cast<CurvePanel*>(page.Object(2));
        ASSERT_TRUE(gatedPanel);
        ASSERT_TRUE(gatedPanel->FrameNumberAxis());
        const QStringList before = DumpPageObjects(page);
        // Reopened in a new window and saved under another name.
        TProcesWindow* again = SaveAndReopen(w, id, QStringLiteral("First"));
        ASSERT_EQ(again->displaymanager->ObjectCount(), 4);
        EXPECT_EQ(DumpPageObjects(*again->displaymanager).join(QLatin1Char('\n')).toStdString(),
                  before.join(QLatin1Char('\n')).toStdString());
        driver.datasetname = QStringLiteral("Second");
        Click(again, "SaveReportMenu");
        Close(again);

        auto bytes = [&](const char* name) {
            QFile f(Dataset(ws.Backend()).GetFilename(id, QLatin1String(name), 0));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
            return f.readAll();
        };
        const QByteArray first = bytes("First"), second = bytes("Second");
        ASSERT_GT(first.size(), DATAOFFSET + 2 * 1144);
        EXPECT_EQ(FileVersion(QString::fromLatin1(first.mid(48, 12)).section(QChar(0), 0, 0)),
                  FileVersion(QLatin1String(version)));
        // The dataset blocks differ by the name; the page from the data offset on is the same.
        EXPECT_EQ(second.size(), first.size());
        const QByteArray a = first.mid(DATAOFFSET), b = second.mid(DATAOFFSET);
        qsizetype at = 0;
        while (at < std::min(a.size(), b.size()) && a[at] == b[at]) ++at;
        EXPECT_EQ(at, a.size()) << "first difference at data offset + " << at;
    }
}

}  // namespace
}  // namespace scint
