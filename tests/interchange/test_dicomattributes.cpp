// The attribute map: value conversions of names, IDs, dates, image types and decimal lists,
// the [dicom] settings, and where in the nesting an attribute counts.
#include "interchange/dicomattributes.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

namespace scint {
namespace {

DicomElement At(uint16_t g, uint16_t e, int depth = 0, uint32_t parent = 0) {
    DicomElement el;
    el.group = g;
    el.element = e;
    el.depth = depth;
    el.parent = parent;
    return el;
}

void Put(DicomImportState& s, const DicomImportConfig& c, uint16_t g, uint16_t e, const QByteArray& v, int depth = 0,
         uint32_t parent = 0) {
    DicomElement el = At(g, e, depth, parent);
    el.length = uint32_t(v.size());
    ApplyDicomElement(s, c, el, v);
}

QByteArray U16(uint16_t v) { return QByteArray(1, char(v & 0xFF)) + char(v >> 8); }

TEST(DicomAttributeMap, ImageTypeGivesTheAcquisitionType) {
    struct Case {
        QByteArray value;
        QString before, after;
    } cases[] = {
        {"ORIGINAL\\PRIMARY\\GATED TOMO\\EMISSION", "", "GATED TOMO"},
        {"DERIVED\\SECONDARY\\RECON TOMO", "", "STATIC"},
        {"DERIVED\\SECONDARY \\X", "", "STATIC"},  // one trailing blank goes
        {"ORIGINAL\\PRIMARY", "DYNAMIC", "DYNAMIC"},
        {"ORIGINAL\\PRIMARY\\", "TOMO", "TOMO"},
        {"ORIGINAL\\PRIMARY\\STATIC ", "", "STATIC"},
    };
    for (const Case& c : cases) {
        DicomImportState s;
        s.acquisitiontype = c.before;
        GetDatasetType(s, c.value);
        EXPECT_EQ(s.acquisitiontype, c.after) << c.value.constData();
    }
}

TEST(DicomAttributeMap, DatasetNamesAndTheTwoPhaseMark) {
    struct Case {
        QByteArray value;
        QString name;
        bool twophase;
    } cases[] = {
        {"S2 Renogram_SG2 x", "Renogram", true},
        {"S1 Renogram", "Renogram", false},
        {"Kidneys_SG2", "Kidneys", true},
        {"A very long series description ", "A very long ser", false},
        {"", "", false},
    };
    DicomImportConfig c;
    for (const Case& k : cases) {
        DicomImportState s;
        GetDatasetName(s, c, k.value);
        EXPECT_EQ(s.header.name, k.name) << k.value.constData();
        EXPECT_EQ(s.twophase, k.twophase) << k.value.constData();
    }
}

TEST(DicomAttributeMap, PatientIdGivesBirthDateAndSexOnlyFromAPersonalNumber) {
    struct Case {
        QByteArray value;
        QString id;
        int year, month, day;
        QChar sex;
    } cases[] = {
        {"0506501234", "050650-1234", 1950, 6, 5, u'F'},
        {"050650-1235 ", "050650-1235", 1950, 6, 5, u'M'},
        {"0101995123", "010199-5123", 1899, 1, 1, u'M'},     // 5000 and above: the 1800s
        {"PID77", "PID77", -1, 0, 0, u' '},                 // short: no birth date
        {"3102501234", "310250-1234", 7, 7, 7, u' '},       // no real date: left alone
        {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM", 7, 7, 7, u' '},  // long and of no such form
    };
    DicomImportConfig c;
    c.dateformat = 0;
    for (const Case& k : cases) {
        DicomImportState s;
        s.patient.birthyear = s.patient.birthmonth = s.patient.birthday = 7;
        GetPatientID(s, c, k.value);
        EXPECT_EQ(s.patient.patientid, k.id) << k.value.constData();
        EXPECT_EQ(s.record.PatientID, k.id);
        EXPECT_EQ(s.patient.birthyear, k.year) << k.value.constData();
        EXPECT_EQ(s.patient.birthmonth, k.month);
        EXPECT_EQ(s.patient.birthday, k.day);
        EXPECT_EQ(s.patient.sex, k.sex) << k.value.constData();
    }
    DicomImportState s;
    GetPatientID(s, c, "0506501234");
    EXPECT_EQ(s.record.BirthdayText, "1950-06-05");
}

TEST(DicomAttributeMap, NamesDatesTimesAndNumbers) {
    DicomImportConfig c;
    c.dateformat = 0;
    DicomImportState s;
    Put(s, c, 0x0010, 0x0010, "Hansen^Jens^^^  ");
    EXPECT_EQ(s.patient.patientname, "Hansen Jens");
    EXPECT_EQ(s.record.PatientName, "Hansen Jens");
    Put(s, c, 0x0010, 0x0010, QByteArray(5000, 'N'));
    EXPECT_EQ(s.patient.patientname, QString(26, u'N'));
    Put(s, c, 0x0008, 0x0020, "20240305");
    EXPECT_EQ(s.record.DateText, "2024-03-05");
    Put(s, c, 0x0008, 0x0023, "19990101");  // content date: only without a study date
    EXPECT_EQ(s.study.studyyear, 2024);
    Put(s, c, 0x0008, 0x0030, "093015.123");
    EXPECT_EQ(s.record.TimeText, "09:30");
    EXPECT_EQ(s.study.studysecond, 15);
    Put(s, c, 0x0028, 0x0030, "3,5");
    EXPECT_FLOAT_EQ(s.header.pixelwidth, 3.5f);
    EXPECT_FLOAT_EQ(s.header.pixelheight, 3.5f);
    Put(s, c, 0x0028, 0x0030, "1.5\\2.25 ");
    EXPECT_FLOAT_EQ(s.header.pixelheight, 2.25f);
    Put(s, c, 0x0018, 0x1140, "CC");
    EXPECT_EQ(s.header.dirofrot, 1);
    Put(s, c, 0x0018, 0x1140, "CW");
    EXPECT_EQ(s.header.dirofrot, 0);
    Put(s, c, 0x0018, 0x1074, "185.4");
    EXPECT_EQ(s.study.dose, "185 MBq");
    Put(s, c, 0x0010, 0x1020, "1.82");
    EXPECT_EQ(s.patientheight, 182);
    Put(s, c, 0x0028, 0x0008, "40000");
    EXPECT_FALSE(s.unfit.isEmpty());
    Put(s, c, 0x0008, 0x0050, "ACC1 ");
    EXPECT_EQ(s.study.accessionnumber, "ACC1");
    Put(s, c, 0x0008, 0x0050, "  ");  // empty: the number stays
    EXPECT_EQ(s.study.accessionnumber, "ACC1");
    Put(s, c, 0x0008, 0x0050, QByteArray("ACC2\x08", 5));
    EXPECT_EQ(s.study.accessionnumber, "ACC2");
    Put(s, c, 0x0008, 0x0090, QByteArray(300, 'c'));
    EXPECT_EQ(s.study.comment.size(), 69);
}

TEST(DicomAttributeMap, StudyNameAndTimeFollowTheSettings) {
    struct Case {
        QString tag;
        QString name;
    } cases[] = {{"0008,1030", "Renography"}, {"0008,1060", "Dr Reader"}, {"0008,1060", "Dr Reader"}, {"0010,0010", "Study"}};
    for (const Case& k : cases) {
        DicomImportConfig c;
        c.studynametag = k.tag;
        DicomImportState s;
        Put(s, c, 0x0008, 0x1030, "Renography");
        Put(s, c, 0x0008, 0x1060, "Dr Reader ");
        EXPECT_EQ(s.study.studyname, k.name) << k.tag.toStdString();
    }
    DicomImportConfig c;
    c.studytimetag = "0008,0031";
    DicomImportState s;
    Put(s, c, 0x0008, 0x0030, "093000");
    EXPECT_EQ(s.study.studyhour, -1);
    EXPECT_EQ(s.record.TimeText, "     ");
}

TEST(DicomAttributeMap, NestedAttributesCountOnlyInTheirOwnSequences) {
    DicomImportConfig c;
    DicomImportState s;
    Put(s, c, 0x0010, 0x0020, "PID1");
    Put(s, c, 0x0028, 0x0010, U16(64));
    Put(s, c, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.20");
    // Other Patient IDs, an icon image and a referenced SOP class inside sequences.
    Put(s, c, 0x0010, 0x0020, "OTHER", 1, DicomTag(0x0010, 0x1002));
    Put(s, c, 0x0028, 0x0010, U16(2), 1, DicomTag(0x0088, 0x0200));
    Put(s, c, 0x7FE0, 0x0010, "ab", 1, DicomTag(0x0088, 0x0200));
    Put(s, c, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2", 1, DicomTag(0x0008, 0x1115));
    EXPECT_EQ(s.patient.patientid, "PID1");
    EXPECT_EQ(s.header.imageheight, 64);
    EXPECT_FALSE(s.pixelsgiven);
    EXPECT_FALSE(s.ctimage);
    // NM attributes inside their own sequences, not inside others.
    Put(s, c, 0x0018, 0x1142, "200.6\\201", 1, DicomTag(0x0054, 0x0022));
    Put(s, c, 0x0018, 0x1142, "999", 1, DicomTag(0x0040, 0x0275));
    Put(s, c, 0x0054, 0x0033, U16(60), 1, DicomTag(0x0054, 0x0032));
    Put(s, c, 0x0054, 0x0033, U16(99), 0);
    EXPECT_EQ(s.nradialpositions, 2);
    EXPECT_EQ(s.radialpositions[0], 200);
    EXPECT_EQ(s.header.nframephase[0], 60);
    EXPECT_EQ(s.phasecount, 1);
    // A code value names a frame only inside a View Code Sequence, and only its first.
    c.datasetnametag = "0008,0100";
    Put(s, c, 0x0008, 0x0100, "XX", 1, DicomTag(0x0054, 0x0222));
    DicomElement view = At(0x0054, 0x0220, 1, DicomTag(0x0054, 0x0022));
    view.entered = true;
    ApplyDicomElement(s, c, view, {});
    Put(s, c, 0x0008, 0x0100, "ANT", 2, DicomTag(0x0054, 0x0220));
    Put(s, c, 0x0008, 0x0100, "LAT", 2, DicomTag(0x0054, 0x0220));
    EXPECT_EQ(s.framenames[0], "ANT");
    EXPECT_EQ(s.header.name, "ANT");
}

TEST(DicomAttributeMap, VectorsPaletteAndOverlaysAreCutToTheirRoom) {
    DicomImportConfig c;
    DicomImportState s;
    Put(s, c, 0x0028, 0x0008, "3");
    QByteArray vec;
    for (int i = 1; i <= 2000; ++i) vec += U16(uint16_t(i));
    Put(s, c, 0x0054, 0x0090, vec);
    EXPECT_EQ(s.viewvector[2], 3);
    EXPECT_EQ(s.viewvector[3], 0);  // only as many as the frames
    Put(s, c, 0x0028, 0x0008, "2000");
    Put(s, c, 0x0054, 0x0090, vec);
    EXPECT_EQ(s.viewvector[1023], 1024);
    // A palette descriptor of 4 entries, data longer and shorter than it.
    Put(s, c, 0x0028, 0x1101, U16(4) + U16(0) + U16(16));
    Put(s, c, 0x0028, 0x1201, U16(0x1100) + U16(0x2200) + U16(0x3300) + U16(0x4400) + U16(0x5500));
    Put(s, c, 0x0028, 0x1202, U16(0x0900));
    ASSERT_EQ(s.palette.size(), 12);
    EXPECT_EQ(uchar(s.palette[9]), 0x44);
    EXPECT_EQ(uchar(s.palette[1]), 0x09);
    // Overlay data before its size, and longer than its plane.
    Put(s, c, 0x6000, 0x3000, QByteArray(100, '\xFF'));
    EXPECT_TRUE(s.overlaydata[0].isEmpty());
    Put(s, c, 0x6002, 0x0010, U16(4));
    Put(s, c, 0x6002, 0x0011, U16(4));
    Put(s, c, 0x6002, 0x0100, U16(1));
    Put(s, c, 0x6002, 0x3000, QByteArray(100, '\xFF'));
    EXPECT_EQ(s.overlaydata[1].size(), 2);
    // A plane header far beyond its data: only the bytes the file holds are kept.
    Put(s, c, 0x6004, 0x0010, U16(0x7FFF));
    Put(s, c, 0x6004, 0x0011, U16(0x7FFF));
    Put(s, c, 0x6004, 0x0100, U16(1));
    Put(s, c, 0x6004, 0x3000, QByteArray("\x01\x80", 2));
    EXPECT_EQ(s.overlaydata[2], QByteArray("\x01\x80", 2));
    // Radial positions beyond their room.
    QByteArray many;
    for (int i = 0; i < 1100; ++i) many += "1\\";
    Put(s, c, 0x0018, 0x1142, many);
    EXPECT_EQ(s.nradialpositions, kMaxRadialPositions);
    // Radial positions beyond 16 bits, and beyond 64.
    DicomImportState r;
    Put(r, c, 0x0018, 0x1142, "-40000.7\\5.777e24\\-1e30\\-12.9");
    ASSERT_EQ(r.nradialpositions, 4);
    EXPECT_EQ(r.radialpositions[0], -32768);
    EXPECT_EQ(r.radialpositions[1], 32767);
    EXPECT_EQ(r.radialpositions[2], -32768);
    EXPECT_EQ(r.radialpositions[3], -12);
}

TEST(DicomAttributeMap, ValueReadersShowTheirResultsAtTraceLevelThree) {
    MessageCapture messages;
    DicomImportConfig c;
    c.testdicom = 3;
    DicomImportState s;
    Put(s, c, 0x0010, 0x0010, "Doe^John");
    Put(s, c, 0x0010, 0x0020, "0506501234");
    EXPECT_EQ(messages.Messages(), (QStringList{"Doe John", "050650-1234"}));
    c.testdicom = 0;
    Put(s, c, 0x0010, 0x0010, "Doe^Jane");
    EXPECT_EQ(messages.Messages().size(), 2);
}

}  // namespace
}  // namespace scint
