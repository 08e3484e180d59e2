#pragma once
// The program-wide protocol state: one replay and one recording for the whole program, shared
// by every window and dialog. The fields keep the names every processing function knows them
// by; they live in one context object so that tests can reset it.
//
// Recording collects lines per step: a processing function opens a step (RecordedStep) when it
// writes its step line, its dialogs append their argument lines through RecordProtocolLine,
// and only a step that ends well is committed to `newprotocoltext`. A cancelled or failed step
// leaves the recording as it was.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace scint {

class ProcessingHost;

// Nesting levels 0..15.
inline constexpr int kProtocolLevels = 16;
// The longest whole-line text argument (dataset names, protocol names, user messages).
inline constexpr int kMaxProtocolText = 255;

struct ProtocolState {
    int protocol = 0;         // 1 while a protocol is replayed
    int protcreat = 0;        // 1 while a protocol is recorded
    int protindex = 0;        // nesting level of the running protocol, 0..15
    int curprotocolline = 0;  // next line to read in protocoltext[protindex]
    std::array<QStringList, kProtocolLevels> protocoltext;  // the lines of each level
    QStringList newprotocoltext;                            // the recording
    std::array<int, kProtocolLevels> objoffset{};           // object-number base of each level

    // The window whose protocol timer drives the replay; it is told to stop when a reader runs
    // past the last line. Not owned: a window going away calls ForgetProcessingHost.
    ProcessingHost* runner = nullptr;

    // The step being collected (see RecordedStep).
    bool stepopen = false;
    uint64_t stepserial = 0;
    QStringList steplines;
};

// The one protocol state of the program.
ProtocolState& protocolstate();
// Back to idle with empty lists (tests, and nothing else).
void ResetProtocolState();

// A protocol is being replayed.
bool ProtocolReplaying();
// Lines are recorded: a recording goes on and nothing is being replayed (a function that is
// replayed records nothing, even during a recording).
bool ProtocolRecording();

// ---- recording

// Appends one line while recording (to the open step, or straight to the recording when no
// step is open); does nothing otherwise.
void RecordProtocolLine(const QString& line);
// A list of names, one line each, ended by a line "-" (dataset selections).
void RecordProtocolList(const QStringList& names);
// Starts a fresh recording list with its name line ";name" (the create-protocol dialog).
void BeginRecordingText(const QString& name);

// Opens a step: lines recorded from now on are held back until CommitStep. A processing
// function commits its step when it succeeded, before its EndFunction; EndFunction itself
// commits nothing, so a failed or cancelled function that still ends normally records nothing. A step that was
// still open is dropped (it never finished). Does nothing unless ProtocolRecording(); returns
// the step's serial, 0 when no step was opened.
uint64_t BeginStep();
// Appends the open step's lines to the recording and closes the step.
void CommitStep();
// Drops the open step's lines and closes the step.
void CancelStep();
bool StepOpen();

// A processing function's step: writes the step line into a new step when recording and
// drops the step's lines when it goes out of scope uncommitted. A step that finishes in a
// later event (a drag) calls Defer() and the later event calls CommitStep().
class RecordedStep {
public:
    explicit RecordedStep(const QString& stepLine);
    RecordedStep();  // a step without a step line of its own
    ~RecordedStep();
    RecordedStep(const RecordedStep&) = delete;
    RecordedStep& operator=(const RecordedStep&) = delete;

    void Commit();
    void Cancel();
    // Leaves the step open for a later event to commit or cancel.
    void Defer() { serial_ = 0; }

private:
    uint64_t serial_ = 0;
};

// ---- replay: reading argument lines of the running level

// Takes the next line of the running level (whole, as stored) and moves past it. When the
// level has no more lines the replay is stopped with a message and false is returned.
bool NextProtocolLine(QString* line);
// A whole-line text: the line up to a CR, at most maxLength characters; an empty line leaves
// *value as it was. False (value unchanged) when there was no line.
bool ReadProtocolText(QString* value, int maxLength = kMaxProtocolText);
// Takes the next line and scans it with a fixed scanf format (C locale, the line as 8-bit
// text). Values missing from the line keep what the caller put in them. Returns the number
// of values scanned, -1 when there was no line (the replay is then stopped).
int ScanProtocolLine(const char* format, ...) __attribute__((format(scanf, 1, 2)));
// Scans a given text the same way.
int ScanText(const QString& text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
// A number as a recorded line holds it, so that the replay's "%f" reads back exactly v: the
// text of `preferred` (a printf format of one floating conversion, as "%.1f") when that reads
// back as v, otherwise the shortest "%g" text that does.
QString ExactFloatText(float v, const char* preferred = nullptr);
// A list of names up to its line "-" (the "-" is taken too). False when the lines ran out
// first (the replay is then stopped).
bool ReadProtocolList(QStringList* names);
// The next line as one integer ("%d"); def when the line holds no number. False when there
// was no line.
bool ReadProtocolInt(int* value, int def = 0);

// A window that goes away: the protocol state no longer points at it, and a replay it was
// running ends (its timer is gone with it).
void ForgetProcessingHost(ProcessingHost* host);

}  // namespace scint
