/*
 * Keeps the scratchpad registers of a study and evaluates the equations that fill them. The
 * registers are read from a fixed offset in the study header and written back there, unless a
 * report's registers have taken their place; RecallSP returns to those of the study.
 * ApplyRegisterEquation checks the number format, lets CalScratchpad split off the target and run
 * an Evaluator on the rest, and stores the formatted result through PutSPRegister. Registers hold
 * text, so each use in an equation converts it to a float again.
 */
#include "protocol/scratchpad.h"

#include "platform/numbers.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QRegularExpression>
#include <algorithm>
#include <unistd.h>
#include <cmath>
#include <limits>
#include <vector>

namespace scint {

namespace {
// Not owned. The destructor of ScratchpadRegisters clears it when it points at the object being
// destroyed, so an older object going away does not disturb a newer one.
ScratchpadRegisters* g_scratchpad = nullptr;
}  // namespace

ScratchpadRegisters* Scratchpad() { return g_scratchpad; }
void SetScratchpad(ScratchpadRegisters* registers) { g_scratchpad = registers; }

// ---------------------------------------------------------------- register block

bool ReadRegisterFields(ByteReader& in, int count, ScratchpadRegisters::Table* table) {
    count = std::clamp(count, 0, kScratchpadRegisters);
    // The size is checked for all fields before the first is read, so input that is too short
    // leaves the caller's table untouched.
    if (!in.need(qsizetype(count) * kScratchpadFieldBytes)) return false;
    for (int i = 0; i < count; ++i) (*table)[i] = in.text(kScratchpadFieldBytes);
    return in.ok();
}

void WriteRegisterFields(ByteWriter& out, const ScratchpadRegisters::Table& table) {
    for (const QString& r : table) out.text(QStringView(r).left(kMaxRegisterText), kScratchpadFieldBytes);
}

bool InitScratchpad(int fd, const studyinfodata& info) { return WriteFreshRegisterBlock(fd, info); }

void InstallScratchpadLookup() {
    // The current scratchpad is looked up at every call instead of being captured, so the lookup
    // keeps working after SetScratchpad changes it. An empty study id never matches.
    SetActiveRegisterTableLookup([](const QString& studyId) -> StudyRegisterTable* {
        ScratchpadRegisters* regs = Scratchpad();
        return regs && !studyId.isEmpty() && regs->StudyId() == studyId ? regs : nullptr;
    });
}

// ---------------------------------------------------------------- ScratchpadRegisters

ScratchpadRegisters::ScratchpadRegisters() = default;

ScratchpadRegisters::ScratchpadRegisters(const QString& studyId, const QString& headerPath)
    : studyid_(studyId), path_(headerPath) {
    readable_ = ReadFromStudy();
}

ScratchpadRegisters::~ScratchpadRegisters() {
    // Registers that came from a report do not belong to this study, so they are not written into
    // its header.
    if (!fromreport_) WriteBack();
    if (g_scratchpad == this) g_scratchpad = nullptr;
}

bool ScratchpadRegisters::ReadFromStudy() {
    Table table;
    bool ok = false;
    if (!path_.isEmpty()) {
        DatasetFile f = DatasetFile::Open(path_, DatasetFile::ReadOnly);
        if (f.isOpen() && f.seek(SCRPADOFFSET)) {
            const QByteArray bytes = ReadBytes(f.fd(), kScratchpadBlockBytes);
            ByteReader r(bytes);
            ok = ReadRegisterFields(r, kScratchpadRegisters, &table);
        }
    }
    // A failed read leaves empty registers, not half a table. The callers keep the result in
    // readable_, which WriteBack checks so that these blanks never overwrite a header that could
    // not be read.
    regs_ = ok ? table : Table();
    return ok;
}

bool ScratchpadRegisters::WriteBack() const {
    if (path_.isEmpty() || !readable_) return false;
    ByteWriter w;
    WriteRegisterFields(w, regs_);
    // Into a copy that replaces the study header whole: a kill leaves its old registers or the new.
    return RewriteDatasetFile(path_, [&w](int fd) { return WriteBytesAt(fd, w.data(), SCRPADOFFSET); });
}

QString ScratchpadRegisters::Register(int n) const {
    // Reading register 0 gives register 1, while PutSPRegister ignores 0.
    if (n == 0) n = 1;
    if (n < 1 || n > kScratchpadRegisters) return {};
    return regs_[n - 1];
}

void ScratchpadRegisters::PutSPRegister(int n, const QString& text) {
    // Register 1 holds the patient's name: a result meant for a register 0 never lands there.
    if (n < 1 || n > kScratchpadRegisters) return;
    // The cut comes before the comparison, so a long text that shortens to what is already stored
    // does not call Changed().
    const QString stored = text.left(kMaxRegisterText);
    if (regs_[n - 1] == stored) return;
    regs_[n - 1] = stored;
    Changed();
}

void ScratchpadRegisters::SaveSP(ByteWriter& out) const { WriteRegisterFields(out, regs_); }

bool ScratchpadRegisters::SaveSP(int fd) const {
    ByteWriter w;
    SaveSP(w);
    return WriteBytes(fd, w.data());
}

bool ScratchpadRegisters::LoadSP(ByteReader& in, int docrev) {
    // The study's own registers are saved first, because regs_ is replaced below and fromreport_
    // then blocks writing. When one report follows another this is skipped, since regs_ no longer
    // holds the study's values.
    if (!fromreport_) WriteBack();
    const int count = docrev < kFirstDocrevWith200Registers ? 100 : kScratchpadRegisters;
    // Starting from an empty table leaves registers 101 and up blank when an older document
    // supplies only 100. If reading fails, regs_ and fromreport_ stay as they were.
    Table table;
    if (!ReadRegisterFields(in, count, &table)) return false;
    regs_ = table;
    fromreport_ = true;
    Changed();
    return true;
}

bool ScratchpadRegisters::LoadSP(int fd, int docrev) {
    const int count = docrev < kFirstDocrevWith200Registers ? 100 : kScratchpadRegisters;
    const QByteArray bytes = ReadBytes(fd, qsizetype(count) * kScratchpadFieldBytes);
    ByteReader r(bytes);
    return LoadSP(r, docrev);
}

void ScratchpadRegisters::RecallSP() {
    if (!fromreport_) return;
    // Reads the header again, so changes made to the registers while the report's were in place
    // are dropped.
    readable_ = ReadFromStudy();
    fromreport_ = false;
    Changed();
}

// ---------------------------------------------------------------- equations

float ScratchpadErrorValue() { return std::numeric_limits<float>::min(); }

// Reads at most four digits and moves pos past them. "12=" gives 12, while "2000" gives -1 with
// pos after the fourth digit. Without any digit the result is -1 and pos stays put.
int GetSPRegNbr(int& pos, const QString& text) {
    int p = pos;
    int n = 0;
    int digits = 0;
    while (p < text.size() && digits < 4 && text.at(p).unicode() >= '0' && text.at(p).unicode() <= '9') {
        n = n * 10 + (text.at(p).unicode() - '0');
        ++p;
        ++digits;
    }
    if (digits == 0) return -1;
    pos = p;
    return digits == 4 ? -1 : n;
}

void TakeRegisterConstant(const QString& text, float* value, const ScratchpadRegisters* registers) {
    if (text.isEmpty()) return;
    if (text.startsWith(QLatin1Char('#'))) {
        int pos = 1;
        const int reg = GetSPRegNbr(pos, text);
        // A reference to a register below the result range, or one made without registers, leaves
        // *value as the caller set it.
        if (reg >= kFirstResultRegister && reg <= kScratchpadRegisters && registers)
            *value = float(CToFloat(registers->Register(reg)));
        return;
    }
    *value = float(CToFloat(text));
}

namespace {

// Subtraction has no code of its own: the operand is negated and added.
enum OpCode { kNone = 0, kAdd = 1, kMul = 3, kDiv = 4, kOpen = 5, kExp = 6, kLog = 7, kPow = 8, kSqr = 9 };

constexpr size_t kMaxValues = 102;
constexpr size_t kMaxOps = 100;
constexpr int kMaxDepth = 99;

bool IsFunction(int op) { return op == kExp || op == kLog || op == kPow || op == kSqr; }

bool IsAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
bool IsAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Evaluates with a stack of values and a stack of operators. A '*' or '/' is applied as soon as a
// plain operand follows it, while '+' waits: for 2+3*4 the operand 4 turns the values 2, 3 into 2,
// 12, and the final fold gives 14. The members carry over from one step to the next and are not
// reset by Run, so each expression needs a new object.
class Evaluator {
public:
    explicit Evaluator(const ScratchpadRegisters* regs) : regs_(regs) {}

    // False when the expression gives the error value.
    bool Run(const QString& s, int pos, float* result) {
        const int n = s.size();
        while (pos < n) {
            const QChar c = s.at(pos);
            if (IsAsciiDigit(c)) {
                int end = pos;
                while (end < n && (IsAsciiDigit(s.at(end)) || s.at(end) == QLatin1Char('.'))) ++end;
                const float v = float(CToFloat(QStringView(s).mid(pos, end - pos)));
                pos = end;
                if (!Operand(v)) return false;
            } else if (c == QLatin1Char('#')) {
                ++pos;
                const int reg = GetSPRegNbr(pos, s);
                // Register 0 has to be refused here, because Register(0) would answer with
                // register 1.
                if (reg < 1 || reg > kScratchpadRegisters) return false;
                const float v = regs_ ? float(CToFloat(regs_->Register(reg))) : 0.0f;
                if (!Operand(v)) return false;
            } else if (c == QLatin1Char('(')) {
                if (depth_ >= kMaxDepth || ops_.size() >= kMaxOps) return false;
                ++depth_;
                // The sign before the parenthesis is set aside per depth, so that it applies to
                // the whole content and not to the first operand inside.
                negAt_[depth_] = neg_;
                neg_ = false;
                ops_.push_back(kOpen);
                // Without this, the '*' in 2*(3+4) would be applied to the 3. It stays on the
                // stack below the parenthesis instead, and the final fold multiplies 2 by 7.
                pending_ = kNone;
                expectOperand_ = true;
                ++pos;
            } else if (c == QLatin1Char(')')) {
                pending_ = kNone;
                ++pos;
                // A closing parenthesis without an open one is skipped.
                if (depth_ == 0) continue;
                while (!ops_.empty() && ops_.back() != kOpen) {
                    const int op = ops_.back();
                    ops_.pop_back();
                    Combine(op, true);
                }
                // In 10-(3) the content 3 becomes -3 here, and the waiting '+' later gives 7.
                if (negAt_[depth_]) {
                    if (!values_.empty()) values_.back() = -values_.back();
                    negAt_[depth_] = false;
                }
                --depth_;
                if (!ops_.empty()) ops_.pop_back();  // the open parenthesis
                // A function name directly before the parenthesis now lies on top. For POW(2,3)
                // the comma was skipped, both values are on the stack and the result is 8.
                if (!ops_.empty() && IsFunction(ops_.back())) {
                    const int fn = ops_.back();
                    ops_.pop_back();
                    ApplyFunction(fn);
                }
                expectOperand_ = false;
            } else if (c == QLatin1Char('*') || c == QLatin1Char('/') || c == QLatin1Char('+')) {
                const int op = c == QLatin1Char('*') ? kMul : c == QLatin1Char('/') ? kDiv : kAdd;
                if (!PushOp(op)) return false;
                pending_ = op;
                expectOperand_ = false;
                ++pos;
            } else if (c == QLatin1Char('-')) {
                neg_ = true;
                // True only at the start and right after '(', where a minus is just a sign: -3+5
                // pushes no operator for it. In 8-3 it pushes a '+', and the operand goes in as
                // -3.
                if (expectOperand_) {
                    expectOperand_ = false;
                } else {
                    if (!PushOp(kAdd)) return false;
                    pending_ = kAdd;
                }
                ++pos;
            } else if (IsAsciiLetter(c)) {
                if (pos + 3 > n) return false;
                const QString name = s.mid(pos, 3).toUpper();
                int fn = kNone;
                if (name == QLatin1String("EXP")) fn = kExp;
                else if (name == QLatin1String("LOG")) fn = kLog;
                else if (name == QLatin1String("POW")) fn = kPow;
                else if (name == QLatin1String("SQR")) fn = kSqr;
                if (fn == kNone || !PushOp(fn)) return false;
                pending_ = fn;
                expectOperand_ = false;
                pos += 3;
            } else {
                ++pos;  // blanks, commas, a '.' that follows no digit
            }
        }
        // The final fold: one step per value beyond the first, each using up the next operator.
        const size_t steps = values_.empty() ? 0 : values_.size() - 1;
        for (size_t i = 0; i < steps; ++i) {
            // Values can outnumber operators: "2 3" has none, so nothing is combined and the first
            // value, 2, is the result.
            if (ops_.empty()) continue;
            const int op = ops_.back();
            ops_.pop_back();
            Combine(op, false);
        }
        if (values_.empty()) return false;
        *result = values_.front();
        return true;
    }

private:
    bool PushOp(int op) {
        if (ops_.size() >= kMaxOps) return false;
        ops_.push_back(op);
        return true;
    }

    bool Operand(float v) {
        if (neg_) {
            v = -v;
            neg_ = false;
        }
        if (values_.size() >= kMaxValues) return false;
        values_.push_back(v);
        expectOperand_ = false;
        if (pending_ == kMul || pending_ == kDiv) {
            // PushOp has put this operator on the stack as well; it is removed so that the final
            // fold does not use it a second time.
            if (!ops_.empty()) ops_.pop_back();
            Combine(pending_, true);
        }
        pending_ = kNone;
        return true;
    }

    // Combines the two topmost values with an arithmetic operator; anything else leaves them.
    // A division by 0 gives the error value inside the expression and keeps the dividend in
    // the final fold.
    void Combine(int op, bool zeroDivideIsError) {
        // The callers have already popped the operator, so one that lacks an operand simply
        // disappears.
        if (values_.size() < 2) return;
        if (op != kAdd && op != kMul && op != kDiv) return;
        const float right = values_.back();
        values_.pop_back();
        float& left = values_.back();
        if (op == kAdd) {
            left = left + right;
        } else if (op == kMul) {
            left = left * right;
        } else if (right == 0.0f) {
            // 5/0 is combined at once and gives the error value, whereas 5/(1-1) reaches the final
            // fold with a right side of 0 and stays 5. The error value is a finite number, so
            // evaluation carries on with it.
            if (zeroDivideIsError) left = ScratchpadErrorValue();
        } else {
            left = left / right;
        }
    }

    // Replaces the arguments on the stack with the result. LOG of 0 or less and SQR of a negative
    // number give 0; an overflow in EXP or POW is caught by the finite check in CalScratchpad.
    void ApplyFunction(int fn) {
        if (values_.empty()) return;
        if (fn == kPow) {
            if (values_.size() < 2) return;
            const float right = values_.back();
            values_.pop_back();
            values_.back() = std::pow(values_.back(), right);
            return;
        }
        float& x = values_.back();
        if (fn == kExp) x = std::exp(x);
        else if (fn == kLog) x = x <= 0.0f ? 0.0f : std::log(x);
        else if (fn == kSqr) x = x < 0.0f ? 0.0f : std::sqrt(x);
    }

    const ScratchpadRegisters* regs_;
    std::vector<float> values_;
    std::vector<int> ops_;
    int pending_ = kNone;
    bool neg_ = false;
    bool expectOperand_ = true;
    int depth_ = 0;
    bool negAt_[kMaxDepth + 1] = {};
};

}  // namespace

float CalScratchpad(const QString& equation, int& target, const ScratchpadRegisters* registers) {
    // The target is reported separately from the value, so the caller learns the register even
    // when the expression itself fails.
    target = -1;
    if (equation.isEmpty() || equation.at(0) != QLatin1Char('#')) return ScratchpadErrorValue();
    int pos = 1;
    target = GetSPRegNbr(pos, equation);
    const qsizetype eq = equation.indexOf(QLatin1Char('='), pos);
    if (eq < 0) return ScratchpadErrorValue();
    pos = int(eq) + 1;
    while (pos < equation.size() && equation.at(pos) == QLatin1Char(' ')) ++pos;
    Evaluator e(registers);
    float result = 0.0f;
    if (!e.Run(equation, pos, &result)) return ScratchpadErrorValue();
    // Nothing infinite or undefined goes into a register.
    if (!std::isfinite(result)) return ScratchpadErrorValue();
    return result;
}

// The format comes without its '%' and must end in a single floating conversion, because it is
// applied to one double. "8.2f" and "g" pass; "5s", "*f" and an empty text do not.
bool IsRegisterNumberFormat(const QString& format) {
    static const QRegularExpression re(QStringLiteral("^[0-9]{0,3}(\\.[0-9]{0,3})?[eEfFgG]$"));
    return re.match(format).hasMatch();
}

bool ApplyRegisterEquation(ScratchpadRegisters* registers, const QString& equation,
                           const QString& format, QString* error) {
    // Checked before anything is calculated, so an illegal format leaves the registers unchanged.
    if (!IsRegisterNumberFormat(format)) {
        if (error) *error = QStringLiteral("Illegal number format: %1").arg(format);
        return false;
    }
    int target = -1;
    const float value = CalScratchpad(equation, target, registers);
    // A failed expression still gets here with the error value, which is then formatted and stored
    // like a result as long as the target is a valid register. Without registers the equation is
    // evaluated but nothing is stored.
    if (registers && target >= 1 && target <= kScratchpadRegisters)
        registers->PutSPRegister(target, FormatNumber(QLatin1Char('%') + format, double(value)));
    return true;
}

}  // namespace scint
