// libFuzzer entry for the readers of protocol texts and register blocks: the stored protocol
// text (lines, step lines, a replay of them through the engine with a host that accepts
// every step), register equations, and the register block of a report.
//
// Input: one selector byte, then the bytes. Besides not crashing, nothing may read past the
// line lists, and a parsed step line must give the same step when written out and parsed
// again.
#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolengine.h"
#include "protocol/protocoltext.h"
#include "protocol/scratchpad.h"

#include <cstddef>
#include <cstdint>

using namespace scint;

namespace {

class AcceptAll : public ProcessingHost, public ProtocolLibrary {
public:
    AcceptAll() : engine(*this, *this) {}
    ProtocolEngine engine;
    QStringList text;
    bool timer = false;

    void EndFunction() override { engine.EndFunction(); }
    void StopProtocol() override { engine.StopProtocol(); }
    bool CheckStopProtocol(int k, Qt::KeyboardModifiers m) override { return engine.CheckStopProtocol(k, m); }
    int FunctionCode() const override { return engine.functioncode; }
    int SubCode() const override { return engine.subcode; }
    QString StepCaption() const override { return engine.stepcaption; }
    void SetCaption(const QString&) override {}
    void SetStatusText(const QString&) override {}
    StepDispatch DispatchStep(int, int sub, const QString&) override {
        if (sub % 3 == 1) return StepDispatch::NoItem;
        if (sub % 3 == 2) return StepDispatch::Illegal;
        EndFunction();
        return StepDispatch::Started;
    }
    void SetProtocolTimer(bool on) override { timer = on; }
    QString StudyText() const override { return {}; }
    void ClearPage() override {}
    void SetObjectBase(int) override {}
    int ObjectCount() const override { return 0; }
    QString SelectProtocolName() override { return {}; }
    CreateOutcome CreateProtocolDialog(QString*) override { return CreateOutcome::Cancelled; }
    void PauseStep(int) override {}
    // Every name is the same text, so sub-protocol calls nest as deep as the text asks.
    bool LoadProtocolText(const QString&, QStringList* lines) override {
        *lines = text;
        return true;
    }
    bool SaveProtocolText(const QString&, const QStringList&) override { return true; }
    QStringList ProtocolNames() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static MessageCapture quiet(true);
    quiet.Clear();
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: {
        AcceptAll host;
        host.text = ProtocolTextFromBytes(bytes);
        for (const QString& line : host.text) {
            const auto step = ParseStepLine(line);
            if (!step) continue;
            QString again = QString::number(step->functioncode);
            if (step->subcode) again += QLatin1Char(' ') + QString::number(step->subcode);
            again += QLatin1Char(';') + step->caption;
            const auto back = ParseStepLine(again);
            if (!back || back->functioncode != step->functioncode || back->subcode != step->subcode)
                __builtin_trap();
        }
        ResetProtocolState();
        host.engine.StartProtocol(QStringLiteral("fuzz"));
        for (int tick = 0; tick < 2000 && host.timer; ++tick) host.engine.ProtocolManager();
        ResetProtocolState();
        break;
    }
    case 1: {
        ScratchpadRegisters regs;
        regs.PutSPRegister(20, QString::fromLatin1(bytes.left(39)));
        int target = 0;
        CalScratchpad(QString::fromLatin1(bytes), target, &regs);
        break;
    }
    default: {
        ScratchpadRegisters regs;
        ByteReader in(bytes);
        regs.LoadSP(in, bytes.isEmpty() ? 0 : uint8_t(bytes.at(0)));
        break;
    }
    }
    return 0;
}
