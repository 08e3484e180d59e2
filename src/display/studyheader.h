#pragma once
// The study header on the report page: a 768 x 128 box with the department line, study
// name and date, patient name and ID, dose, isotope, department and comment of the study's
// "Study header" record. The same class is the record's reader and writer for the window,
// the editors and the renography analysis: every write keeps registers 1 to 15 in step.
#include "display/displayobject.h"
#include "store/studyinfo.h"

#include <QFont>
#include <QString>
#include <cstdint>
#include <memory>

class QPainter;

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

// Where the current study's record lives.
class StudyRecordStore {
public:
    virtual ~StudyRecordStore() = default;
    // Reads the record (a study without one gets a new, empty one). False when nothing could
    // be read or created; *info is then left empty.
    virtual bool ReadStudyData(studyinfodata* info) = 0;
    // Writes the record and registers 1 to 15. False when nothing was written.
    virtual bool WriteStudyData(const studyinfodata& info) = 0;
};

// The record in the study's "Study header" dataset, through the catalogue.
class CatalogueStudyRecords : public StudyRecordStore {
public:
    CatalogueStudyRecords(const StudyHeaderContext& ctx, const QString& studyId) : ctx_(ctx), studyid_(studyId) {}
    bool ReadStudyData(studyinfodata* info) override { return scint::ReadStudyData(ctx_, studyid_, info); }
    bool WriteStudyData(const studyinfodata& info) override { return scint::WriteStudyData(ctx_, studyid_, info); }

private:
    StudyHeaderContext ctx_;
    QString studyid_;
};

// The report record after the object head: text colour, background colour, reserved (int32
// each), font ID, attribute bits (int16 each) and the 282-byte study record.
inline constexpr int kStudyHeaderRecordSize = 298;

// What the drawing of a study header puts where, relative to the box's top-left corner.
struct StudyHeaderText {
    QString text;
    int x = 0;
    int y = 0;
};

// The size of a study header placed on a page.
inline constexpr int kStudyHeaderWidth = 768;
inline constexpr int kStudyHeaderHeight = 128;

class StudyHeader : public DisplayObject, public FontObject {
public:
    // A header of the current study: reads its record (the store creates one when the study
    // has none). With no store the record stays empty.
    StudyHeader(DisplayManager* page, std::shared_ptr<StudyRecordStore> store);
    // A header rebuilt from its report record; the record then replaces the current study's
    // record and registers 1 to 15. Null (and a message) when the record is cut short.
    static std::unique_ptr<StudyHeader> FromReport(DisplayManager* page, ByteReader& r,
                                                   std::shared_ptr<StudyRecordStore> store,
                                                   QString* error = nullptr);
    ~StudyHeader() override;

    // ---- DisplayObject
    void Show() override;
    void Paint(QPainter& canvas) override;
    void Print(QPainter& canvas, int mode) override;
    void SetPosition(int x, int y) override { xpos = x; ypos = y; }
    void AcceptSize(int& w, int& h) override;
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassStudyHeader; }
    int PlacementType() const override { return kDisplayStudyHeader; }
    static int GetDisplayPosition(std::unique_ptr<StudyHeader>& self);

    bool ReadStudyData();
    bool WriteStudyData();
    void ShowObject(QPainter& canvas, int mode);
    // The texts ShowObject draws, with their offsets from the box's corner.
    QList<StudyHeaderText> Layout() const;
    void SetTextFont(const QString& name);
    void SetTextFontID(int id);

    uint32_t textcolor = 0xFF000000;
    QFont textfont;
    int fontid = 12;
    int charwidth = 8;
    int lineheight = 16;
    uint32_t bgcolor = 0xFFFFFFFF;
    int frame = 1, shadow = 0, roundcorners = 0;
    int dataread = 0;
    studyinfodata info;

private:
    explicit StudyHeader(DisplayManager* page);
    QString IniPath() const;

    std::shared_ptr<StudyRecordStore> store_;
};

}  // namespace scint
