/*
 * Checks numbered text registers from two sides: the equations that calculate with them and the
 * files that keep them. The equation tests fill a table in memory, evaluate a text such as "#21 =
 * #20*2" and look at the value, the target number and the stored text. The file tests write a
 * study header, let a ScratchpadRegisters object load it, change it and go out of scope, and then
 * compare the raw bytes, since destruction is what writes changes back. Registers loaded from a
 * report temporarily replace those of the study and must not reach its file. The last tests cover
 * the global pointer to the active table.
 */
#include "protocol/scratchpad.h"

#include "platform/binio.h"
#include "store/datasetfile.h"
#include "store/studyinfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace scint;

// ---------------------------------------------------------------- the equation language

namespace {

// The target is the register number left of the '=', or -1 when there is no usable one. It is
// judged separately from the value: "#2100 = 5" still evaluates to 5, and "#21 = #20/0" still
// names register 21.
struct EvalCase {
    const char* equation;
    float value;
    int target;
};

// Register 20 holds "3", register 22 "2.5 kg" (its leading number counts), register 23 "abc".
const EvalCase kEvalCases[] = {
    {"#21 = (#20+4)*2", 14.0f, 21},
    {"#21 = 2+3*4", 14.0f, 21},
    {"#21 = 8/2/2", 2.0f, 21},
    {"#21 = 8-2-2", 4.0f, 21},
    {"#21 = POW(2,10)", 1024.0f, 21},
    {"#21 = pow(2,10)", 1024.0f, 21},
    {"#21 = SQR(-4)", 0.0f, 21},
    {"#21 = sqr(16)", 4.0f, 21},
    {"#21 = LOG(0)", 0.0f, 21},
    {"#21 = log(1)", 0.0f, 21},
    {"#21 = EXP(0)", 1.0f, 21},
    {"#21 = 6/(3-3)", 6.0f, 21},           // division by 0 left for the final fold keeps the dividend
    {"#21 = -EXP(2)", std::exp(-2.0f), 21}, // a '-' before a function negates its argument
    {"#21 = 2*-3", -1.0f, 21},              // '-' right after '*' subtracts
    {"#21 = -3+5", 2.0f, 21},
    {"#21 = (-(2+3))*2", -10.0f, 21},
    {"#21 = #22*2", 5.0f, 21},
    {"#21 = #23+1", 1.0f, 21},
    {"#21 = 1.5.5+1", 2.5f, 21},           // a number stops at its second '.'
    {"#7=1", 1.0f, 7},
    {"#20 = #20*1.0", 3.0f, 20},
    {"#21 = )2", 2.0f, 21},                 // ')' at depth 0 is ignored
};

// This is the smallest positive normal float. Being different from 0, it keeps a failed equation
// apart from a real zero: LOG(0) gives 0, #20/0 gives this value.
const float kErr = 1.17549435E-38f;

// An operand must be a register from 1 to 200, so both #0 and #201 fail. A function name that is
// unknown or cut short fails too, as does an empty right side. EXP(200) fails because a float
// overflows at an exponent of about 89.
const EvalCase kErrorCases[] = {
    {"#21 = #20/0", kErr, 21},
    {"#21 = #201+1", kErr, 21},
    {"#21 = #0+1", kErr, 21},
    {"#21 = ABS(2)", kErr, 21},
    {"#21 = EX", kErr, 21},
    {"#21 = ", kErr, 21},
    {"#21 5", kErr, 21},          // no '='
    {"21 = 5", kErr, -1},         // no leading '#'
    {"#2100 = 5", 5.0f, -1},      // four digits: no target
    {"# = 5", 5.0f, -1},
    {"#21 = EXP(200)", kErr, 21}, // infinite: never into a register
};

}  // namespace

class Equations : public ::testing::Test {
protected:
    // The three texts cover a plain number, a number followed by a unit and no number at all,
    // which count as 3, 2.5 and 0 in an equation.
    void SetUp() override {
        regs.PutSPRegister(20, QStringLiteral("3"));
        regs.PutSPRegister(22, QStringLiteral("2.5 kg"));
        regs.PutSPRegister(23, QStringLiteral("abc"));
    }
    ScratchpadRegisters regs;
};

TEST_F(Equations, TableOfValues) {
    for (const EvalCase& c : kEvalCases) {
        SCOPED_TRACE(c.equation);
        // No row expects 99, so a call that forgot to set the target would be noticed. For
        // "(#20+4)*2" the value is 3 + 4 = 7, times 2 = 14, with target 21.
        int target = 99;
        EXPECT_FLOAT_EQ(CalScratchpad(QString::fromLatin1(c.equation), target, &regs), c.value);
        EXPECT_EQ(target, c.target);
    }
}

TEST_F(Equations, ErrorValueCases) {
    EXPECT_EQ(ScratchpadErrorValue(), kErr);
    for (const EvalCase& c : kErrorCases) {
        SCOPED_TRACE(c.equation);
        int target = 99;
        // The comparison is exact, unlike in the table of values, because callers can recognise
        // the error value only if it comes back bit for bit.
        EXPECT_EQ(CalScratchpad(QString::fromLatin1(c.equation), target, &regs), c.value);
        EXPECT_EQ(target, c.target);
    }
}

TEST_F(Equations, LimitsOfTheEvaluatorGiveTheErrorValue) {
    int target = 0;
    // Nesting has a limit: 99 open brackets still evaluate to 1, while 100 give the error value.
    const QString deep = QStringLiteral("#21 = ") + QString(99, QLatin1Char('(')) + QStringLiteral("1") +
                         QString(99, QLatin1Char(')'));
    EXPECT_FLOAT_EQ(CalScratchpad(deep, target, &regs), 1.0f);
    const QString tooDeep = QStringLiteral("#21 = ") + QString(100, QLatin1Char('(')) + QStringLiteral("1");
    EXPECT_EQ(CalScratchpad(tooDeep, target, &regs), kErr);
    QString many = QStringLiteral("#21 = 1");
    for (int i = 0; i < 101; ++i) many += QStringLiteral("+1");
    EXPECT_EQ(CalScratchpad(many, target, &regs), kErr);  // 102 values, 101 operators
    // The longest sum that fits has 100 operators and 101 values, so the result is 1 + 100 = 101.
    // One more term goes over the limit.
    QString fits = QStringLiteral("#21 = 1");
    for (int i = 0; i < 100; ++i) fits += QStringLiteral("+1");
    EXPECT_FLOAT_EQ(CalScratchpad(fits, target, &regs), 101.0f);
}

TEST(RegisterNumberParser, DigitsAtPosition) {
    // The start position is the one just after the '#', and "after" is where the parser must leave
    // it. For "#20+1" it reads 20 and stops at 3, on the '+'. Four digits give -1 but are still
    // skipped, so "#1234" ends at 5; without a digit the position does not move.
    struct Case {
        const char* text;
        int pos, value, after;
    } cases[] = {
        {"#20+1", 1, 20, 3}, {"#7", 1, 7, 2}, {"#200", 1, 200, 4},
        {"#x", 1, -1, 1},    {"#", 1, -1, 1}, {"#1234", 1, -1, 5},
    };
    for (const Case& c : cases) {
        int pos = c.pos;
        EXPECT_EQ(GetSPRegNbr(pos, QString::fromLatin1(c.text)), c.value) << c.text;
        EXPECT_EQ(pos, c.after) << c.text;
    }
}

// The constants of the arithmetic dialogs: "#n" takes register n from 16 to 200; every other
// "#" text leaves the constant as it was; any other text is its leading number.
TEST_F(Equations, ConstantsTakeRegistersFrom16To200) {
    // Register 5 is filled so that wrongly accepting "#5" would give 55 and not the untouched 7.
    // Registers 16 and 200 are the two ends of the accepted range.
    regs.PutSPRegister(5, QStringLiteral("55"));
    regs.PutSPRegister(16, QStringLiteral("-4.5"));
    regs.PutSPRegister(200, QStringLiteral("1e3"));
    struct Case {
        const char* text;
        float want;
    };
    // Digits are read as a decimal number up to the first other character, so "#022" means
    // register 22 and "#20abc" register 20. An empty text keeps the constant, whereas "abc" sets
    // it to 0.
    const Case cases[] = {
        {"#20", 3.0f},    {"#022", 2.5f},  {"#16", -4.5f}, {"#200", 1000.0f}, {"#23", 0.0f},  // text: 0
        {"#20abc", 3.0f}, {"#5", 7.0f},    {"#", 7.0f},    {"#1234", 7.0f},   {"#201", 7.0f},
        {"#15", 7.0f},    {"#x", 7.0f},    {"", 7.0f},     {"12.5kg", 12.5f}, {"abc", 0.0f},
        {"-3", -3.0f},
    };
    for (const Case& c : cases) {
        // Starting from 7, which no register holds, shows whether the constant was left alone.
        float value = 7.0f;
        TakeRegisterConstant(QString::fromLatin1(c.text), &value, &regs);
        EXPECT_EQ(value, c.want) << c.text;
    }
    float value = 7.0f;
    TakeRegisterConstant(QStringLiteral("#20"), &value, nullptr);  // no registers: unchanged
    EXPECT_EQ(value, 7.0f);
}

TEST_F(Equations, DialogStoresFormattedResultInTheTarget) {
    // The format is written without its percent sign. "7.0f" pads to seven characters without
    // decimals, so 14 is stored behind five blanks.
    ASSERT_TRUE(ApplyRegisterEquation(&regs, QStringLiteral("#21 = (#20+4)*2"), QStringLiteral("7.0f")));
    EXPECT_EQ(regs.Register(21), QStringLiteral("     14"));
    // An equation that fails is still stored and still returns true. The error value is so small
    // that this format shows it as 0; only an exponent format, as in the next step, makes it
    // visible.
    ASSERT_TRUE(ApplyRegisterEquation(&regs, QStringLiteral("#21 = #20/0"), QStringLiteral("7.0f")));
    EXPECT_EQ(regs.Register(21), QStringLiteral("      0"));
    ASSERT_TRUE(ApplyRegisterEquation(&regs, QStringLiteral("#21 = #20/0"), QStringLiteral("e")));
    EXPECT_EQ(regs.Register(21), QStringLiteral("1.175494e-38"));
    ASSERT_TRUE(ApplyRegisterEquation(&regs, QStringLiteral("#21 = 6/(3-3)"), QStringLiteral("7.0f")));
    EXPECT_EQ(regs.Register(21), QStringLiteral("      6"));

    // No usable target: nothing is stored anywhere.
    regs.PutSPRegister(21, QStringLiteral("kept"));
    // All three calls succeed although they store nothing: one has no '#', one has four digits and
    // one lies past 200. Register 1 is checked as well, to show that a bad target does not fall
    // back to the first register.
    ASSERT_TRUE(ApplyRegisterEquation(&regs, QStringLiteral("21 = 5"), QStringLiteral("7.0f")));
    ASSERT_TRUE(ApplyRegisterEquation(&regs, QStringLiteral("#2100 = 5"), QStringLiteral("7.0f")));
    ASSERT_TRUE(ApplyRegisterEquation(&regs, QStringLiteral("#201 = 5"), QStringLiteral("7.0f")));
    EXPECT_EQ(regs.Register(21), QStringLiteral("kept"));
    EXPECT_EQ(regs.Register(1), QString());
}

// The text becomes a single printf conversion that is given one float. A star, a second percent
// sign or an integer conversion would ask for arguments that are not there, so anything beyond a
// short width, a precision and a float letter is refused.
TEST_F(Equations, NumberFormatAcceptsOnlyWidthPrecisionAndAFloatConversion) {
    for (const char* ok : {"7.0f", "f", "e", "E", "G", "10.3g", ".2F", "12e"})
        EXPECT_TRUE(IsRegisterNumberFormat(QString::fromLatin1(ok))) << ok;
    for (const char* bad : {"", "7.0d", "s", "%f", "-7f", "7.0fx", "7.0f%n", "*f", "l f", "7.0lf", "1234f", "+f"})
        EXPECT_FALSE(IsRegisterNumberFormat(QString::fromLatin1(bad))) << bad;
    regs.PutSPRegister(21, QStringLiteral("kept"));
    QString error;
    // A refused format returns false with a reason and leaves the register alone, unlike an
    // unusable target, which returns true.
    EXPECT_FALSE(ApplyRegisterEquation(&regs, QStringLiteral("#21 = 1"), QStringLiteral("s"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(regs.Register(21), QStringLiteral("kept"));
}

// ---------------------------------------------------------------- registers in files

namespace {

// A study-header file: the record area holds a pattern that nobody may touch; the register
// block is the one a new study gets.
QByteArray StudyHeaderBytes(const studyinfodata& info) {
    // The bytes before DATAOFFSET are zero, the record area up to SCRPADOFFSET holds the pattern,
    // and the register block follows directly.
    QByteArray bytes(SCRPADOFFSET, '\0');
    // The mask keeps each value between 0 and 127, so the conversion to char is the same whether
    // char is signed or not.
    for (int i = DATAOFFSET; i < SCRPADOFFSET; ++i) bytes[i] = char(i & 0x7F);
    bytes.append(FreshRegisterBlock(info));
    return bytes;
}

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value. If
// opening fails, the result is an empty array.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Registers count from 1 and fields are 40 bytes, so register 20 begins 19 * 40 = 760 bytes into
// the block.
QByteArray Field(const QByteArray& file, int reg) {
    return file.mid(SCRPADOFFSET + (reg - 1) * kScratchpadFieldBytes, kScratchpadFieldBytes);
}

studyinfodata SampleInfo() {
    studyinfodata info;
    info.patientname = QStringLiteral("Jensen^Åse");
    info.patientid = QStringLiteral("0101701234");
    info.birthdate = QStringLiteral("01-01-1970");
    info.patientheight = 172;
    info.patientweight = 68;
    info.studyname = QStringLiteral("Cr-EDTA clearance");
    info.studydate = QStringLiteral("14-12-2026");
    info.studytime = QStringLiteral("09:30");
    info.dose = QStringLiteral("3.7");
    info.isotope = QStringLiteral("Cr-51");
    info.department = QStringLiteral("Nuclear medicine");
    info.initials = QStringLiteral("AB");
    // One register holds at most 39 characters, so this comment spans two: register 12 gets the 39
    // a's and register 13 the 11 b's.
    info.comment = QString(39, QLatin1Char('a')) + QString(11, QLatin1Char('b'));  // 50 characters
    info.accessionnumber = QStringLiteral("ACC123");
    return info;
}

}  // namespace

class RegisterFiles : public ::testing::Test {
protected:
    // The folder has to be declared before the path, whose initializer uses it. The file itself
    // does not exist until a test writes it.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("00000001.sth"));
};

TEST_F(RegisterFiles, FreshBlockHoldsTheStudyTexts) {
    {
        // The inner block closes the file before it is read back. The filler makes it SCRPADOFFSET
        // bytes long, so the total size checked later shows that exactly one register block was
        // added.
        DatasetFile f = DatasetFile::Create(path);
        ASSERT_TRUE(f.isOpen());
        ASSERT_TRUE(WriteBytes(f.fd(), QByteArray(SCRPADOFFSET, '\x55')));
        ASSERT_TRUE(InitScratchpad(f.fd(), SampleInfo()));
    }
    const QByteArray file = ReadAll(path);
    ASSERT_EQ(file.size(), SCRPADOFFSET + kScratchpadBlockBytes);
    // Eleven bytes are ten characters and the closing zero. The letter Å is the single byte C5.
    EXPECT_EQ(Field(file, 1).left(11), QByteArray("Jensen^\xC5se\0", 11));  // Windows-1252
    EXPECT_EQ(Field(file, 4).left(4), QByteArray("172\0", 4));
    EXPECT_EQ(Field(file, 5).left(3), QByteArray("68\0", 3));
    // Register 16 is the first one the study texts leave free, and its whole field must be zero.
    EXPECT_EQ(Field(file, 16), QByteArray(40, '\0'));

    ScratchpadRegisters regs(QStringLiteral("S1"), path);
    EXPECT_EQ(regs.Register(1), QStringLiteral("Jensen^Åse"));
    // Reading register 0 gives the same text as register 1.
    EXPECT_EQ(regs.Register(0), QStringLiteral("Jensen^Åse"));
    EXPECT_EQ(regs.Register(6), QStringLiteral("Cr-EDTA clearance"));
    EXPECT_EQ(regs.Register(9), QStringLiteral("Cr-51"));
    EXPECT_EQ(regs.Register(10), QStringLiteral("3.7"));
    EXPECT_EQ(regs.Register(12), QString(39, QLatin1Char('a')));
    EXPECT_EQ(regs.Register(13), QString(11, QLatin1Char('b')));
    EXPECT_EQ(regs.Register(14), QStringLiteral("AB"));
    EXPECT_EQ(regs.Register(15), QStringLiteral("ACC123"));
}

TEST_F(RegisterFiles, ChangesAreWrittenBackAndNothingElseIsTouched) {
    const QByteArray before = StudyHeaderBytes(SampleInfo());
    WriteAll(path, before);
    {
        // The changes are saved when this object goes out of scope; WriteBack is not called here.
        ScratchpadRegisters regs(QStringLiteral("S1"), path);
        regs.PutSPRegister(20, QStringLiteral("GFR 98 ml/min"));
        // Thirty-nine characters plus the closing zero fill the 40-byte field exactly, so a longer
        // text would run past the end of the block.
        regs.PutSPRegister(200, QString(60, QLatin1Char('x')));  // cut to 39
        // Numbers outside the table are ignored. The unchanged file size and header bytes below
        // show that neither write landed outside the block.
        regs.PutSPRegister(201, QStringLiteral("nowhere"));
        regs.PutSPRegister(-1, QStringLiteral("nowhere"));
        EXPECT_EQ(regs.Register(200).size(), kMaxRegisterText);
    }
    const QByteArray after = ReadAll(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.left(SCRPADOFFSET), before.left(SCRPADOFFSET));
    EXPECT_EQ(Field(after, 20).left(14), QByteArray("GFR 98 ml/min\0", 14));
    EXPECT_EQ(Field(after, 200), QByteArray(39, 'x') + QByteArray(1, '\0'));
    EXPECT_EQ(Field(after, 1), Field(before, 1));

    ScratchpadRegisters again(QStringLiteral("S1"), path);
    EXPECT_EQ(again.Register(20), QStringLiteral("GFR 98 ml/min"));
}

TEST_F(RegisterFiles, FieldWithoutNulIsCutAt39Characters) {
    QByteArray bytes = StudyHeaderBytes(SampleInfo());
    // The entire field of register 20 is filled, leaving no closing zero. Reading must stop inside
    // the field, and the last Z must not spill into register 21.
    bytes.replace(SCRPADOFFSET + 19 * 40, 40, QByteArray(40, 'Z'));
    WriteAll(path, bytes);
    ScratchpadRegisters regs(QStringLiteral("S1"), path);
    EXPECT_EQ(regs.Register(20), QString(39, QLatin1Char('Z')));
    EXPECT_EQ(regs.Register(21), QString());
}

TEST_F(RegisterFiles, MissingOrShortFileGivesEmptyRegistersAndIsNotWritten) {
    {
        // With no file to load, a value can still be set in memory, but neither WriteBack nor the
        // destructor may create the file.
        ScratchpadRegisters regs(QStringLiteral("S1"), path);
        regs.PutSPRegister(20, QStringLiteral("x"));
        EXPECT_FALSE(regs.WriteBack());
    }
    EXPECT_FALSE(QFile::exists(path));

    // A hundred bytes of the block hold registers 1 and 2 complete and half of 3. Register 1 still
    // reads as empty, so an incomplete block is rejected as a whole, and the later change must not
    // be written into it.
    const QByteArray shortFile = StudyHeaderBytes(SampleInfo()).left(SCRPADOFFSET + 100);
    WriteAll(path, shortFile);
    {
        ScratchpadRegisters regs(QStringLiteral("S1"), path);
        EXPECT_EQ(regs.Register(1), QString());
        regs.PutSPRegister(20, QStringLiteral("x"));
    }
    EXPECT_EQ(ReadAll(path), shortFile);
}

TEST_F(RegisterFiles, ReportRegistersOfOldRevisionAndRecall) {
    WriteAll(path, StudyHeaderBytes(SampleInfo()));
    // Held by pointer so that the test can destroy it at a chosen moment, while a report is
    // loaded.
    auto regs = std::make_unique<ScratchpadRegisters>(QStringLiteral("S1"), path);
    regs->PutSPRegister(20, QStringLiteral("study value"));
    regs->PutSPRegister(150, QStringLiteral("study 150"));

    // A report of revision 100 holds 100 registers (4000 bytes), then the page objects.
    ByteWriter report;
    // The revision decides how many registers are read: 100 for revision 100, and 200 for revision
    // 104 further down. The number written after them stands for the page content, which the
    // reader must not consume.
    for (int i = 1; i <= 100; ++i) report.text(QStringLiteral("report %1").arg(i), 40);
    report.i16(-330);
    ByteReader in(report.data());
    ASSERT_TRUE(regs->LoadSP(in, 100));
    EXPECT_EQ(in.pos(), 4000);  // the objects follow right after
    EXPECT_TRUE(regs->LoadedFromReport());
    EXPECT_EQ(regs->Register(1), QStringLiteral("report 1"));
    EXPECT_EQ(regs->Register(100), QStringLiteral("report 100"));
    // Registers that the older report lacks become empty; they do not keep the study's values.
    EXPECT_EQ(regs->Register(150), QString());
    // The study's own registers were written back before the report's replaced them.
    EXPECT_EQ(Field(ReadAll(path), 20).left(12), QByteArray("study value\0", 12));

    // A second report: the study's registers are not written again (the file keeps what it
    // has, here changed behind our back).
    {
        // This second object loads the same file and saves its change when the block ends, while
        // the first still shows the report.
        ScratchpadRegisters other(QStringLiteral("S1"), path);
        other.PutSPRegister(20, QStringLiteral("changed elsewhere"));
    }
    ByteWriter report2;
    for (int i = 1; i <= 200; ++i) report2.text(QStringLiteral("second %1").arg(i), 40);
    ByteReader in2(report2.data());
    ASSERT_TRUE(regs->LoadSP(in2, 104));
    EXPECT_EQ(regs->Register(200), QStringLiteral("second 200"));
    EXPECT_EQ(Field(ReadAll(path), 20).left(18), QByteArray("changed elsewhere\0", 18));

    // Saving a report copies the registers as they are.
    ByteWriter saved;
    // The whole table of 200 registers is written, whatever the revision of the report it came
    // from. Register 200 starts at 199 * 40 = 7960.
    regs->SaveSP(saved);
    ASSERT_EQ(saved.size(), kScratchpadBlockBytes);
    EXPECT_EQ(saved.data().mid(199 * 40, 11), QByteArray("second 200\0", 11));

    // Erasing the page brings the study's registers back.
    regs->RecallSP();
    EXPECT_FALSE(regs->LoadedFromReport());
    EXPECT_EQ(regs->Register(20), QStringLiteral("changed elsewhere"));
    EXPECT_EQ(regs->Register(150), QStringLiteral("study 150"));

    // A report's registers are never written into the study.
    ByteReader in3(report2.data());
    ASSERT_TRUE(regs->LoadSP(in3, 104));
    // Destruction normally saves, but now the table holds report values. Register 200 is "second
    // 200" in memory and must stay zero in the file.
    regs.reset();
    EXPECT_EQ(Field(ReadAll(path), 200), QByteArray(40, '\0'));
}

TEST_F(RegisterFiles, ReportBlockCutShortIsRefused) {
    ScratchpadRegisters regs;
    regs.PutSPRegister(20, QStringLiteral("mine"));
    // One byte short of the 4000 that revision 100 needs. The load must fail before it replaces
    // anything, so the old value and the unset report flag both remain.
    const QByteArray cut(3999, 'a');
    ByteReader in(cut);
    EXPECT_FALSE(regs.LoadSP(in, 100));
    EXPECT_FALSE(regs.LoadedFromReport());
    EXPECT_EQ(regs.Register(20), QStringLiteral("mine"));
}

TEST(ScratchpadGlobal, StudyHeaderWritersFindTheActiveTableOfTheirStudy) {
    // The path is empty because the lookup goes by study name alone.
    ScratchpadRegisters regs(QStringLiteral("S1"), QString());
    SetScratchpad(&regs);
    InstallScratchpadLookup();
    // Setting an empty lookup returns the one just installed. The test can then call it directly,
    // and none stays behind for later tests.
    const ActiveRegisterTableLookup lookup = SetActiveRegisterTableLookup({});
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup(QStringLiteral("S1")), &regs);
    EXPECT_EQ(lookup(QStringLiteral("S2")), nullptr);
    // The lookup consults the global pointer on each call, so the same function object finds
    // nothing once the pointer is cleared.
    SetScratchpad(nullptr);
    EXPECT_EQ(lookup(QStringLiteral("S1")), nullptr);
}

TEST(ScratchpadGlobal, ForgetsRegistersThatGoAway) {
    {
        // Destroying the active table must also clear the global pointer, or later callers would
        // use a dead object.
        ScratchpadRegisters regs;
        SetScratchpad(&regs);
        EXPECT_EQ(Scratchpad(), &regs);
    }
    EXPECT_EQ(Scratchpad(), nullptr);
}
