#pragma once
// The renography report: the texts of a report panel (headers and the results table of both
// kidneys, with captions and number formats from the application text file), the normal value
// of the absolute function for DTPA studies, and the panel and image-page sizes. The panels
// draw through DTPARenographyData::Show; these pieces are plain so that the numbers can be
// checked without painting.
#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class QPaintDevice;

namespace scint {

inline constexpr uint32_t kRenoRightColour = 0xFF008000;  // green
inline constexpr uint32_t kRenoLeftColour = 0xFFFF0000;   // red
inline constexpr uint32_t kRenoModelColour = 0xFFFFFF00;  // yellow
inline constexpr uint32_t kRenoTextColour = 0xFF000000;   // black

// One text of a report panel, at (x, y) from the panel's top-left corner (the text's own
// top-left corner).
// The row of the line below the results table that explains blank or marked cells.
constexpr int kRenoReportNoteRow = 11;

struct RenoReportCell {
    enum Column { Header = -1, Caption = 0, Right = 1, Left = 2, Unit = 3 };
    int row = -1;  // results-table row 0..10, kRenoReportNoteRow for the note; -1 for a header caption
    int column = Header;
    int x = 0;
    int y = 0;
    QString text;
    uint32_t colour = kRenoTextColour;
};

// The note below the results table laid out in its room (the panel below the table): its lines,
// broken at word boundaries to the room's width with every character kept, the font they are
// drawn in (the panel's own, or the largest smaller one whose lines fit the room's height) and the
// height of a line.
struct RenoNoteLayout {
    QFont font;
    QStringList lines;
    int lineHeight = 0;
};
RenoNoteLayout LayOutReportNote(const QString& text, const QFont& font, const QSize& room, QPaintDevice* device);
// A note that would need a font below this many pixels in its panel's standard size makes the
// panel taller instead, where the page has room, to hold the note in the panel's own font.
inline constexpr int kSmallestNotePixels = 9;

// Body surface area in m² after DuBois (weight in kg, height in cm); 0 when either is not
// positive.
double RenoBodySurface(double weight, double height);

// Age in completed years on the study date and sex ('M' or 'F') of a patient whose ID is a
// personal number, by the workstation's one personal-number rule. Nothing when the ID is not
// a personal number or the study date cannot be read in the catalogue's date format.
struct RenoPatientAge {
    int age = 0;
    QChar sex;
};
std::optional<RenoPatientAge> RenoAgeAndSex(const QString& patientID, const QString& studyDate, int dateformat);

// The normal absolute function (ml/min) for a DTPA study: 42.0 (male) or 39.0 (female) below
// 41 years, else 60.5 - 0.44 age or 55.5 - 0.41 age, scaled by BSA / 1.73. Nothing when the age
// or sex cannot be told, the age lies outside 0..120, or height or weight is not positive: a
// normal value is never made up from missing data.
std::optional<double> RenoNormalGFR(const QString& patientID, const QString& studyDate, int dateformat, int height,
                                    int weight);
// How the report prints it: "> %.0f" per minute, "> %4.2f" per second.
QString RenoNormalValueText(double perMinute, bool mlpersec);
// The unit column of the GFR row: the unit of its values (the caption, "ml/min" when it is blank;
// ml/s per second) and beside it the normal value, when there is one: "ml/min (> 44)".
QString RenoGfrUnitText(const QString& unitCaption, bool mlpersec, const QString& normal);

// The summed-image datasets of an image page of that kind (0 and 10: six, 1 and 11: eight);
// empty for any other kind.
QStringList RenoImageNames(int kind);

}  // namespace scint
