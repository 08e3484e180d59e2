/*
 * Lets a test drive the real ProtocolEngine without a GUI: FakeHost owns the engine and passes
 * itself in as its host, so the two call each other. DispatchStep logs the step and by default
 * ends it at once through EndFunction; Run then takes the place of the timer and calls
 * ProtocolManager while the timer flag is set. Whether a recording or replay is under way is kept
 * in the global protocolstate(), not here, so tests must reset it between runs.
 */
#pragma once
// A processing window without a window: records what the engine asks of it, and a protocol
// library in memory.
#include "protocol/processinghost.h"
#include "protocol/protocolengine.h"

#include <QMap>
#include <QStringList>
#include <functional>

namespace scint::test {

class MemoryLibrary : public ProtocolLibrary {
public:
    QMap<QString, QStringList> texts;
    bool refuseSave = false;
    bool LoadProtocolText(const QString& name, QStringList* lines) override {
        if (!texts.contains(name)) return false;
        *lines = texts.value(name);
        return true;
    }
    bool SaveProtocolText(const QString& name, const QStringList& lines) override {
        // Saving only overwrites: a name not yet in texts is refused just as with refuseSave, so a
        // test has to put the entry there first.
        if (refuseSave || !texts.contains(name)) return false;
        texts[name] = lines;
        return true;
    }
    // QMap keeps its keys sorted, so the names come in ascending order whatever the order of
    // insertion.
    QStringList ProtocolNames() override { return texts.keys(); }
};

struct Dispatched {
    int code = 0;
    int subcode = 0;
    QString caption;
    int objectbase = 0;
    int level = 0;
    bool operator==(const Dispatched&) const = default;
};

class FakeHost : public ProcessingHost {
public:
    // The engine receives *this before the members declared after it are constructed, so its
    // constructor must not call back into the host.
    explicit FakeHost(ProtocolLibrary& library) : engine(*this, library) {}

    ProtocolEngine engine;
    bool timer = false;
    QString caption;
    QString status;
    QString studytext = QStringLiteral("Study of Test^Patient");
    int objectbase = 0;
    int objectcount = 0;
    int pagesCleared = 0;
    int pauses = 0;
    QList<Dispatched> dispatched;
    // What the window does with a dispatched step; by default the handler ends at once.
    std::function<StepDispatch(int, int)> handler;
    QString selectedName;
    CreateOutcome createOutcome = CreateOutcome::Created;
    QString createName;

    void EndFunction() override { engine.EndFunction(); }
    void StopProtocol() override { engine.StopProtocol(); }
    bool CheckStopProtocol(int key, Qt::KeyboardModifiers m) override {
        return engine.CheckStopProtocol(key, m);
    }
    int FunctionCode() const override { return engine.functioncode; }
    int SubCode() const override { return engine.subcode; }
    QString StepCaption() const override { return engine.stepcaption; }
    void SetCaption(const QString& c) override { caption = c; }
    void SetStatusText(const QString& t) override { status = t; }

    StepDispatch DispatchStep(int code, int sub, const QString& cap) override {
        // Logged before the handler runs, so the entry holds the object base and replay level the
        // step started with, not what it left behind.
        dispatched.append({code, sub, cap, objectbase, protocolstate().protindex});
        // A handler replaces the default ending: it has to call EndFunction itself if the step is
        // to end here.
        if (handler) return handler(code, sub);
        EndFunction();
        return StepDispatch::Started;
    }
    void SetProtocolTimer(bool enabled) override { timer = enabled; }
    QString StudyText() const override { return studytext; }
    void ClearPage() override {
        ++pagesCleared;
        objectcount = 0;
    }
    void SetObjectBase(int base) override { objectbase = base; }
    int ObjectCount() const override { return objectcount; }
    QString SelectProtocolName() override { return selectedName; }
    CreateOutcome CreateProtocolDialog(QString* name) override {
        *name = createName;
        // The name is handed back for every outcome, but a recording is opened only for Created.
        if (createOutcome == CreateOutcome::Created) BeginRecordingText(createName);
        return createOutcome;
    }
    void PauseStep(int) override { ++pauses; }

    // Ticks while the timer is armed; returns the number of ticks.
    int Run(int maxTicks = 1000) {
        int n = 0;
        // maxTicks bounds a protocol that keeps re-arming the timer; a result equal to maxTicks
        // can mean that the run was cut short.
        while (timer && n < maxTicks) {
            engine.ProtocolManager();
            ++n;
        }
        return n;
    }
    QList<int> Codes() const {
        QList<int> c;
        for (const Dispatched& d : dispatched) c.append(d.code);
        return c;
    }
};

}  // namespace scint::test
