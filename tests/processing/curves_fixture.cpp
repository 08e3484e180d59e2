/*
 * Puts ROI, profile and curve datasets of known contents into a workstation's store, reads curve
 * files back, and answers the dialogs that handlers open. Each writer stages a file, writes the
 * header blocks, then the data, and commits last, so a throw on the way comes before the commit.
 * It returns the new dataset's id, which PatchHeader and SetPhases take to change the header in
 * place. The dialog helpers only leave an answer with the driver, so they are called before the
 * action that opens the dialog.
 */
#include "curves_fixture.h"

#include "admin/createdatasetdlg.h"
#include "admin/selectiondialogs.h"
#include "quantitation/profilefile.h"
#include "quantitation/roidataset.h"
#include "store/dataset.h"

#include <QFile>
#include <QListWidget>
#include <QTableWidget>
#include <cstring>
#include <stdexcept>

namespace scint::pwtest {

QString AddBoxROI(Workstation& ws, const QString& studyId, const QString& name, int x0, int y0, int x1, int y1,
                  int width) {
    // The outline runs once round the box, and each side stops short of its last corner because
    // the next side starts there. Corners (2, 3) and (5, 6) give 3 points a side, 12 in all, none
    // twice. This needs x0 < x1 and y0 < y1: a side whose ends are equal or swapped adds no
    // points.
    std::vector<QPoint> pts;
    for (int x = x0; x < x1; ++x) pts.emplace_back(x, y0);
    for (int y = y0; y < y1; ++y) pts.emplace_back(x1, y);
    for (int x = x1; x > x0; --x) pts.emplace_back(x, y1);
    for (int y = y1; y > y0; --y) pts.emplace_back(x0, y);
    Dataset ds(ws.Backend());
    StagedDataset f;
    if (ds.StageDataset(studyId, name, DatasetTypeCode::ROI, 0, &f) < 0) throw std::runtime_error("cannot create the ROI");
    DatasetBlocks b;
    b.header.name = name;
    WriteBlocks(f.fd(), &b);
    QString error;
    if (!StoreROI(f.fd(), name, width, width, 2, pts, &error)) throw std::runtime_error(error.toStdString());
    ds.CommitDataset(&f);
    return ds.DatasetID();
}

// Reads all the blocks, lets change edit the header alone, and writes all of them back, so the
// other blocks keep what was read. The dataset must already be committed, since its file is found
// by id.
void CurvesTest::PatchHeader(const QString& datasetId, const std::function<void(NMdataset_entry&)>& change,
                             const QString& version) {
    Dataset ds(ws.Backend());
    const QString path = ds.GetFilename(datasetId);
    DatasetFile f = DatasetFile::Open(path, DatasetFile::ReadWrite);
    DatasetBlocks b;
    if (!ReadBlocks(f.fd(), &b)) throw std::runtime_error("cannot read the blocks");
    change(b.header);
    if (!version.isEmpty()) {
        // The scope has to be alive while WriteBlocks runs, as the version reaches the writer only
        // through it and not as an argument.
        FiletypeInfoScope scope(version);
        WriteBlocks(f.fd(), &b);
    } else {
        WriteBlocks(f.fd(), &b);
    }
    f.close();
}

// The table has three places, so pass at most three phases. Unused places are set to zero to clear
// older values: frames {16, 8} with durations {2} give nphase 2, frame counts 16, 8, 0 and
// durations 2, 0, 0. The header's nframes is not touched, so the counts should add up to what the
// dataset already holds.
void CurvesTest::SetPhases(const QString& datasetId, std::vector<int> frames, std::vector<float> durations,
                           const QString& version) {
    PatchHeader(
        datasetId,
        [&](NMdataset_entry& h) {
            h.nphase = int16_t(frames.size());
            for (std::size_t i = 0; i < 3; ++i) {
                h.nframephase[i] = int16_t(i < frames.size() ? frames[i] : 0);
                h.imphasedur[i] = i < durations.size() ? durations[i] : 0.0f;
            }
        },
        version);
}

QString CurvesTest::AddProfile(const QString& studyId, const QString& name, const std::vector<float>& values) {
    Dataset ds(ws.Backend());
    StagedDataset f;
    if (ds.StageDataset(studyId, name, DatasetTypeCode::Profile, 0, &f) < 0)
        throw std::runtime_error("cannot create the profile");
    DatasetBlocks b;
    b.header.name = name;
    WriteBlocks(f.fd(), &b);
    QString error;
    if (!StoreProfile(f.fd(), name, int(values.size()), int(values.size()), 0, values, &error))
        throw std::runtime_error(error.toStdString());
    ds.CommitDataset(&f);
    return ds.DatasetID();
}

// The header is derived from the values: {1, 5, 3} with duration 2 gives 3 frames in one phase,
// rangeend 6 and maxvalue 5. The number of values must fit into 16 bits.
QString CurvesTest::AddCurve(const QString& studyId, const QString& name, const std::vector<float>& values,
                             float duration) {
    Dataset ds(ws.Backend());
    StagedDataset f;
    if (ds.StageDataset(studyId, name, DatasetTypeCode::Curve, 0, &f) < 0) throw std::runtime_error("cannot create the curve");
    DatasetBlocks b;
    b.header.name = name;
    b.header.type = DatasetTypeCode::Curve;
    b.header.nframes = int16_t(values.size());
    b.header.nphase = 1;
    b.header.nframephase = {int16_t(values.size()), 0, 0};
    b.header.imphasedur = {duration, 0, 0};
    b.header.rangeend = float(values.size()) * duration;
    // The search starts at zero, so a curve with only negative values gets maxvalue 0.
    float mx = 0;
    for (float v : values) mx = std::max(mx, v);
    b.header.maxvalue = mx;
    WriteBlocks(f.fd(), &b);
    QByteArray data(qsizetype(values.size()) * 4, '\0');
    std::memcpy(data.data(), values.data(), std::size_t(data.size()));
    // The raw write below goes on from the descriptor's position, so the file is first moved to
    // where ReadCurve looks for the values.
    f.file.seek(DATAOFFSET);
    if (::write(f.fd(), data.constData(), std::size_t(data.size())) != data.size()) throw std::runtime_error("write");
    ds.CommitDataset(&f);
    return ds.DatasetID();
}

QString CurvesTest::PathOf(const QString& studyId, const QString& name) {
    Dataset ds(ws.Backend());
    return ds.GetFilename(studyId, name, 0);
}

// A file that cannot be opened gives an empty StoredCurve and no failure here, so a test should
// check the size of values or bytes before it uses an element.
StoredCurve CurvesTest::ReadCurve(const QString& studyId, const QString& name) {
    StoredCurve c;
    QFile f(PathOf(studyId, name));
    if (!f.open(QIODevice::ReadOnly)) return c;
    c.bytes = f.readAll();
    ByteReader r(c.bytes);
    ParseBlocks(r, &c.blocks);
    // Whatever follows the header area is taken as 4-byte floats: 12 bytes give 3 values, and an
    // odd rest of 1 to 3 bytes is dropped. A file shorter than the header area can make n
    // negative, hence the lower limit of zero below.
    const qsizetype n = (c.bytes.size() - DATAOFFSET) / 4;
    c.values.resize(std::size_t(std::max<qsizetype>(n, 0)));
    if (n > 0) std::memcpy(c.values.data(), c.bytes.constData() + DATAOFFSET, std::size_t(n) * 4);
    return c;
}

void CurvesTest::KeepProposedName() {
    driver.Next([](QDialog* d) {
        auto* c = dynamic_cast<TCreateDatasetDlg*>(d);
        // A failed ASSERT leaves only this lambda, so a wrong dialog is reported but gets no
        // answer from here.
        ASSERT_NE(c, nullptr) << "a naming step was expected";
        if (c) c->Ok();
    });
}

namespace {
// Names are compared with the trimmed text of the first column, and the first match wins. Cells
// without an item are passed over.
int RowOf(QTableWidget* grid, const QString& name) {
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0) && grid->item(r, 0)->text().trimmed() == name) return r;
    return -1;
}
}  // namespace

void CurvesTest::PickDataset(const QString& name) {
    driver.Next([name](QDialog* d) {
        auto* s = dynamic_cast<TSelectDatasetDlg*>(d);
        ASSERT_NE(s, nullptr) << "the dataset picker was expected";
        const int row = RowOf(s->SelectDatasetList, name);
        EXPECT_GE(row, 0) << name.toStdString();
        s->SelectDatasetList->selectRow(row);
        s->Ok();
    });
}

void CurvesTest::PickOrdered(const QStringList& names) {
    driver.Next([names](QDialog* d) {
        auto* s = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
        ASSERT_NE(s, nullptr) << "the ordered picker was expected";
        for (const QString& name : names) {
            // The row is looked up anew for each name, after the Select() before it, so no row
            // number is carried over a change in the grid.
            const int row = RowOf(s->SelectOrderedDatasetsStringGrid, name);
            EXPECT_GE(row, 0) << name.toStdString();
            s->SelectOrderedDatasetsStringGrid->selectRow(row);
            s->Select();
        }
        s->Ok();
    });
}

}  // namespace scint::pwtest
