#pragma once
// Curve datasets (type 12) and the in-memory model of up to 16 of them: one float per frame
// after the three dataset blocks, and a time axis derived from the phase table. Curves also
// reads and writes its curves inside a curve-panel record of a report file, and writes new
// curve datasets computed from the loaded ones (arithmetic and kernel smoothing).
//
// Nothing here shows a message: every failure comes back as false with the message text
// for the caller to show.
#include "store/datasetfile.h"

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace scint {

class ByteReader;
class ByteWriter;

// Writes a curve dataset's header at HDROFFSET and its values at DATAOFFSET into a freshly
// created dataset file. The header is laid out as the version text the creation step copied
// into the file says, so a result in a study of an older version keeps that version's layout.
// The caller owns and closes fd.
bool WriteCurveDataset(int fd, const NMdataset_entry& header, const std::vector<float>& values, QString* error);

struct CurveData {
    QString name;      // the header's name
    QString filename;  // full path; empty for curves read from a report record
    NMdataset_entry header;
    int nframes = 0;
    int nphase = 0;
    std::array<int, 3> nframephase{};
    std::array<float, 3> phasedur{};
    float totaltime = 0.0f;  // recomputed from the phase table
    float maxvalue = 0.0f;
    bool framenumbers = false;  // the header's totaltime is 0: x is the frame number 1..n
    std::vector<float> values;  // filled by Read or ReadCurves
    std::vector<float> times;   // start of each frame in s, or the frame number
};

class Curves {
public:
    static constexpr int kMaxCurves = 16;
    static constexpr int kMaxPhases = 3;

    // Arithmetic operations of CreateNew.
    enum Operation { Linear = 0, Product = 1, Quotient = 2, Logarithm = 3, Exponential = 4, GeometricMean = 5 };
    // Kernels of CreateFilteredCurve.
    enum Kernel { ThreePoint = 0, FivePoint = 1 };

    // No curves; ReadCurves fills it.
    Curves() = default;
    // Reads the headers of the listed curve files (the patient and study blocks of the first
    // one too); the values are read by Read. A list of more than 16 files, a file that cannot
    // be opened or has no complete header, and a phase table of more than 3 phases leave the
    // model empty (n() == 0) with errorText() set.
    explicit Curves(const QStringList& files);

    int n() const { return int(curves_.size()); }
    bool ok() const { return error_.isEmpty(); }
    const QString& errorText() const { return error_; }
    const CurveData& curve(int i) const { return curves_[std::size_t(i)]; }
    CurveData& curve(int i) { return curves_[std::size_t(i)]; }
    const NMpatient_entry& patient() const { return patient_; }
    const NMstudy_entry& study() const { return study_; }

    // Reads curve i's values and builds its times. False (message in *error) when the file
    // cannot be opened or holds fewer values than its header says.
    bool Read(int i, QString* error);
    bool ReadAll(QString* error);
    // Reads count curves (header and values each) from fd's current position, as SaveCurves
    // wrote them; fileVer is the version of the file the record is in. False (model empty)
    // when the record is cut short or a header is refused. fd is left behind the last curve.
    bool ReadCurves(int fd, int count, int fileVer, QString* error);
    // The same from a report page in memory; r is left behind the last curve.
    bool ReadCurves(ByteReader& r, int count, int fileVer, QString* error);
    // Writes every curve's header and values at fd's current position.
    bool SaveCurves(int fd) const;
    void SaveCurves(ByteWriter& w) const;

    // Writes the curve computed from curve1 (and curve2, negative for none) by operation
    // into a freshly created dataset file: the first curve's header with the new name and
    // maximum at HDROFFSET, the values at DATAOFFSET. The caller owns and closes fd.
    bool CreateNew(int fd, const QString& name, int curve1, int curve2, float A, float B, float C,
                   int operation, QString* error) const;
    // Whether CreateNew can combine these curves by that operation (false and *error if not):
    // callers ask before they create the result's dataset.
    bool CheckOperands(int curve1, int curve2, int operation, QString* error) const;
    // The same for a smoothed copy of one curve; coeff holds 3 (ThreePoint) or 5 weights.
    bool CreateFilteredCurve(int fd, const QString& name, int curve, int type, const float* coeff,
                             QString* error) const;

    // The computations behind CreateNew and CreateFilteredCurve, without a file.
    static std::vector<float> Combine(const std::vector<float>& c1, const std::vector<float>* c2,
                                      float A, float B, float C, int operation);
    static std::vector<float> Smooth(const std::vector<float>& v, const CurveData& phases, int type,
                                     const float* coeff);
    // The time axis of a curve with the given phase table.
    static std::vector<float> TimeAxis(const CurveData& c);

private:
    // Fills the phase fields of c from its header; false when they cannot be used.
    static bool TakeHeader(CurveData* c, const NMdataset_entry& h, QString* error);
    bool WriteResult(int fd, const QString& name, const std::vector<float>& out, bool newMax,
                     QString* error) const;

    std::vector<CurveData> curves_;
    NMpatient_entry patient_;
    NMstudy_entry study_;
    QString error_;
};

}  // namespace scint
