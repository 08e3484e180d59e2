#pragma once
// The scratchpad registers of a study: 200 texts of at most 39 characters, kept in the
// study's "Study header" dataset at SCRPADOFFSET as 200 fields of 40 bytes of Windows-1252
// text, NUL-terminated. Results that later steps, report texts or protocols need go here.
#include "platform/binio.h"
#include "store/studyinfo.h"

#include <QString>
#include <array>
#include <functional>

namespace scint {

inline constexpr int kScratchpadRegisters = 200;
inline constexpr int kScratchpadFieldBytes = 40;
inline constexpr int kScratchpadBlockBytes = kScratchpadRegisters * kScratchpadFieldBytes;
static_assert(kScratchpadBlockBytes == 8000);
inline constexpr int kMaxRegisterText = kScratchpadFieldBytes - 1;
// Reports older than this revision hold only registers 1 to 100.
inline constexpr int kFirstDocrevWith200Registers = 101;
// The first register the register-number dialog accepts (1 to 15 hold the study's texts).
inline constexpr int kFirstResultRegister = 16;
// The register every result dialog proposes.
inline constexpr int kDefaultResultRegister = 20;

class ScratchpadRegisters : public StudyRegisterTable {
public:
    using Table = std::array<QString, kScratchpadRegisters>;

    // Empty registers that belong to no file (a window without a study header).
    ScratchpadRegisters();
    // The registers of a study, read from its "Study header" dataset file. An empty path, a
    // file that cannot be opened or a block cut short leave every register empty, and such
    // registers are not written back.
    ScratchpadRegisters(const QString& studyId, const QString& headerPath);
    // Writes the registers back into the study's file unless a report's registers are held.
    ~ScratchpadRegisters() override;
    ScratchpadRegisters(const ScratchpadRegisters&) = delete;
    ScratchpadRegisters& operator=(const ScratchpadRegisters&) = delete;

    // Register n (1..200; 0 addresses register 1); empty outside.
    QString Register(int n) const;
    // Stores text (cut to 39 characters) in register n (1..200); other numbers, 0 too, store
    // nothing.
    void PutSPRegister(int n, const QString& text) override;

    // The 200 fields as a report holds them (8000 bytes).
    void SaveSP(ByteWriter& out) const;
    bool SaveSP(int fd) const;
    // Takes a report's registers: the study's own are written back first (once), then 200
    // fields are read (100 when docrev is below 101, registers 101 to 200 emptied). False
    // (registers unchanged) when the report's block is cut short.
    bool LoadSP(ByteReader& in, int docrev);
    bool LoadSP(int fd, int docrev);
    // Back to the study's own registers after a report's were loaded.
    void RecallSP();
    bool LoadedFromReport() const { return fromreport_; }
    // Called after any register has changed (a stored result, a report's registers taken or
    // the study's recalled), so that what shows registers can be drawn again.
    void SetChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    // Writes the registers into the study's file now. False when the file is unknown, was not
    // readable or cannot be written.
    bool WriteBack() const;

    const QString& StudyId() const { return studyid_; }
    const QString& HeaderPath() const { return path_; }

private:
    bool ReadFromStudy();

    Table regs_;
    QString studyid_;
    QString path_;
    bool readable_ = false;
    bool fromreport_ = false;
    std::function<void()> changed_;
    void Changed() const {
        if (changed_) changed_();
    }
};

// The register table that result dialogs write to (the active window's). Null when none.
ScratchpadRegisters* Scratchpad();
void SetScratchpad(ScratchpadRegisters* registers);

// Reads count fields of 40 bytes into registers 1..count of table (at most 39 characters
// each, even when a field has no NUL). False when fewer bytes remain.
bool ReadRegisterFields(ByteReader& in, int count, ScratchpadRegisters::Table* table);
// Appends the 200 fields of a table.
void WriteRegisterFields(ByteWriter& out, const ScratchpadRegisters::Table& table);

// Writes a fresh block (registers 1 to 15 from the record, the others empty) at SCRPADOFFSET
// of a study-header file open for writing. False when the write fails.
bool InitScratchpad(int fd, const studyinfodata& info);
// Makes the study-header writers put registers 1 to 15 into Scratchpad() when it belongs to
// the study they write, so the window's table (written back when the window closes) does not
// overwrite them with stale texts.
void InstallScratchpadLookup();

// The value CalScratchpad gives for an equation it cannot evaluate: the smallest positive
// normal float (1.17549435E-38).
float ScratchpadErrorValue();
// Evaluates a register equation "#target = expression" in 32-bit floating point; target is
// set to the target register (-1 when it is not given with 1 to 3 digits). Registers are read
// from `registers` (null: every register reads as 0).
float CalScratchpad(const QString& equation, int& target, const ScratchpadRegisters* registers);
// A register number of 1 to 3 digits at pos (just after a '#'); pos moves past the digits.
// No digit: -1, pos unchanged. A fourth digit: -1, pos after the fourth digit.
int GetSPRegNbr(int& pos, const QString& text);

// A constant of an arithmetic dialog as its text gives it: "#n" with n from 16 to 200 takes
// the leading number of register n of `registers` (0 when the register holds none); "#" alone,
// "#1" to "#15", a number above 200 and a "#" with four or more digits leave *value as it was,
// as does an empty text; any other text is its leading number (0 when there is none).
void TakeRegisterConstant(const QString& text, float* value, const ScratchpadRegisters* registers);

// The number format of the equation dialog: an optional width and precision followed by one
// of e, E, f, F, g, G (as "7.0f"). Anything else is refused.
bool IsRegisterNumberFormat(const QString& format);
// The next protocol line as a register number from `first` to 200. Any other number (0 among
// them) stops the replay with "Protocol-error!! Illegal register number: %d" and gives false,
// as does a missing line; *reg is then unchanged.
bool ReadProtocolRegister(int* reg, int first = 1);

// Evaluates an equation and stores the result, formatted with "%" + format, in its target
// register when that is 1..200. False with *error set when the format is refused (nothing is
// stored); true otherwise, also when the target is unusable (nothing stored).
bool ApplyRegisterEquation(ScratchpadRegisters* registers, const QString& equation,
                           const QString& format, QString* error = nullptr);

}  // namespace scint
