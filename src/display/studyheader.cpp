/*
 * Draws a block of study data (department, patient, study, dose, comment) on a display page and
 * keeps it in step with a record store. The data comes either from the store or from a report
 * record, which is then written back to the store. Screen, paint and print calls all end in one
 * drawing routine that places the strings the layout computes. Saving writes the record in the
 * same field order in which the report reader takes it back.
 */
#include "display/studyheader.h"

#include "display/displaymanager.h"
#include "platform/binio.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "store/config.h"

#include <QFontMetrics>
#include <QPainter>

namespace scint {

StudyHeader::StudyHeader(DisplayManager* page) {
    SetManager(page);
    xpos = ypos = 0;
    width = kStudyHeaderWidth;
    height = kStudyHeaderHeight;
    textfont = DefaultFont();
}

// The delegated constructor runs first because IniPath() needs the manager it sets. Without an ini
// path the font ID falls back to 12.
StudyHeader::StudyHeader(DisplayManager* page, std::shared_ptr<StudyRecordStore> store) : StudyHeader(page) {
    store_ = std::move(store);
    const QString ini = IniPath();
    fontid = ini.isEmpty() ? 12 : IniFile(ini).ReadInteger(QStringLiteral("studyheader"), QStringLiteral("defaultfontID"), 12);
    const StudyHeaderAttrib& a = settings().studyheaderattrib;
    frame = a.frame;
    shadow = a.shadow;
    roundcorners = a.roundcorners;
    int id = fontid;
    textfont = GetTextFont(ini, QString(), id);
    ReadStudyData();
}

StudyHeader::~StudyHeader() = default;

QString StudyHeader::IniPath() const {
    const DisplayManager* m = Manager();
    return m ? m->IniPath() : QString();
}

// Returns null on a short record before anything is built, so the store keeps its data. The fields
// must be read in the order Save() writes them.
std::unique_ptr<StudyHeader> StudyHeader::FromReport(DisplayManager* page, ByteReader& r,
                                                     std::shared_ptr<StudyRecordStore> store, QString* error) {
    if (r.remaining() < kStudyHeaderRecordSize) {
        const QString why = QStringLiteral("The study header record is cut short");
        // The page loader tells the user once; alone, the reader does.
        if (error)
            *error = why;
        else
            ShowMessage(why);
        return nullptr;
    }
    std::unique_ptr<StudyHeader> h(new StudyHeader(page));
    h->store_ = std::move(store);
    h->fromreport = 1;
    // Marks the data as present, or ShowObject() would read the store over what the report holds.
    h->dataread = 1;
    h->textcolor = r.u32();
    h->bgcolor = r.u32();
    // Skips the word Save() writes as 0; without this read the font ID and all later fields would
    // shift by four bytes.
    r.u32();
    h->fontid = r.u16();
    const int attrib = r.u16();
    int id = h->fontid;
    h->textfont = h->GetTextFont(h->IniPath(), QString(), id);
    h->charwidth = 8;
    h->lineheight = 16;
    h->frame = (attrib & 1) ? 1 : 0;
    h->shadow = (attrib & 2) ? 1 : 0;
    h->roundcorners = (attrib & 4) ? 1 : 0;
    ParseStudyInfoData(r, &h->info);
    // A study header loaded from a report replaces the current study's record.
    h->WriteStudyData();
    return h;
}

int StudyHeader::GetDisplayPosition(std::unique_ptr<StudyHeader>& self) {
    if (!self || !self->Manager()) return -1;
    return self->Manager()->PlaceObject(self);
}

// Marks the data as read even on failure, so drawing does not retry each time. A failed read
// clears the info, while a missing store leaves it as it was.
bool StudyHeader::ReadStudyData() {
    bool ok = false;
    if (store_) {
        studyinfodata read;
        ok = store_->ReadStudyData(&read);
        info = ok ? read : studyinfodata{};
    }
    dataread = 1;
    return ok;
}

bool StudyHeader::WriteStudyData() { return store_ && store_->WriteStudyData(info); }

void StudyHeader::AcceptSize(int& w, int& h) {
    if (w < 768) w = 768;
    h = 128;
}

void StudyHeader::SetTextFont(const QString& name) {
    int id = fontid;
    const QString ini = IniPath();
    if (ini.isEmpty() || name.isEmpty()) return;
    // A name the ini file does not know leaves the font as it is.
    if (IniFile(ini).ReadString(QStringLiteral("fonts"), name, QString()).isEmpty()) return;
    textfont = GetTextFont(ini, name, id);
    fontid = id;
}

// Keeps the requested ID whatever the font lookup does to its own copy, whereas SetTextFont()
// takes over the looked-up ID.
void StudyHeader::SetTextFontID(int id) {
    fontid = id;
    int fid = id;
    textfont = GetTextFont(IniPath(), QString(), fid);
}

QList<StudyHeaderText> StudyHeader::Layout() const {
    QList<StudyHeaderText> out;
    const int X = charwidth;
    const int R = X + 80 * charwidth;
    // Lines are one and a half line heights apart after a half-line margin: with a height of 16
    // the tops are 8, 32, 56, 80 and 104.
    auto top = [&](int line) { return lineheight / 2 + line * (3 * lineheight) / 2; };
    out.append({settings().DepartmentID, X, top(0)});
    out.append({info.studyname, X, top(1)});
    out.append({info.studydate, R, top(1)});
    out.append({info.patientname, X, top(2)});
    out.append({info.patientid, R, top(2)});
    const int L = static_cast<int>(info.department.size());
    // Dose and isotope shift right with a long department name: 10 characters give columns 15 and
    // 25, 20 characters give 25 and 35.
    const int c1 = L < 11 ? 15 : L + 5;
    const int c2 = L < 11 ? 25 : L + 15;
    out.append({info.dose, X + c1 * charwidth, top(3)});
    out.append({info.isotope, X + c2 * charwidth, top(3)});
    out.append({info.department, R, top(3)});
    out.append({info.comment, X, top(4)});
    return out;
}

void StudyHeader::ShowObject(QPainter& canvas, int mode) {
    if (!dataread) ReadStudyData();
    const DisplayManager* m = Manager();
    int x0 = xpos, y0 = ypos;
    // Modes 0 and 1 follow the page's scroll position and fill the background; mode 2, used for
    // printing, does neither.
    if ((mode == 0 || mode == 1) && m) {
        x0 -= m->scrollx;
        y0 -= m->scrolly;
    }
    canvas.save();
    canvas.setFont(textfont);
    if (mode == 0 || mode == 1) canvas.fillRect(QRect(x0, y0, width, height), QColor::fromRgba(bgcolor));
    canvas.setPen(QColor::fromRgba(textcolor));
    const QFontMetrics fm(textfont);
    for (const StudyHeaderText& t : Layout()) {
        if (t.text.isEmpty()) continue;
        const QRect r(x0 + t.x, y0 + t.y, fm.horizontalAdvance(t.text), fm.height());
        canvas.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, t.text);
    }
    canvas.restore();
}

void StudyHeader::Show() {
    DisplayManager* m = Manager();
    if (!m || m->Canvas().isNull()) return;
    QPainter p(&m->Canvas());
    ShowObject(p, 0);
}

void StudyHeader::Paint(QPainter& canvas) { ShowObject(canvas, 1); }

void StudyHeader::Print(QPainter& canvas, int /*mode*/) { ShowObject(canvas, 2); }

void StudyHeader::Save(ByteWriter& out, int /*docrev*/) {
    out.u32(textcolor);
    out.u32(bgcolor);
    out.u32(0);
    out.u16(static_cast<uint16_t>(fontid));
    // Packs the flags as FromReport() tests them: frame and round corners without shadow give 1 +
    // 4 = 5.
    out.u16(static_cast<uint16_t>((frame ? 1 : 0) | (shadow ? 2 : 0) | (roundcorners ? 4 : 0)));
    SerializeStudyInfoData(out, info);
}

}  // namespace scint
