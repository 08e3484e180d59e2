// Two workstations save a dataset of one new name into one study at nearly the same moment: two
// real processes (scint-test-sweeper in its "race" mode) on one catalogue and one data folder.
// Both have staged their dataset before either commits (a barrier: each answers once its file is
// written whole); then the first commits, and the second 0, 30 or 100 ms later. Whatever the
// timing, the study ends with one dataset of that name, whole: the second's commit looks the name
// up again inside its own transaction, behind the lock of the study's row, and then writes over
// the first (a protocol replay, overwrite 1) or is asked and refused (overwrite 0).
#include "staging_fixture.h"

#include <iostream>
#include <QRegularExpression>
#include <QThread>

namespace scint::cattest {
namespace {

TEST_P(CatalogueTest, TwoProcessesSavingOneNewNameEndWithOneDataset) {
    const QString study = QStringLiteral("RACE");
    ASSERT_EQ(NewStudy(study, QStringLiteral("Renogram"), QDate(2024, 3, 4), QStringLiteral("12345")), study);
    Racer first(*env), second(*env);
    constexpr int kRaces = 30;
    for (const int delayMs : {0, 30, 100}) {
        int races = 0, single = 0, overwritten = 0, refused = 0;
        for (int round = 0; round < kRaces; ++round) {
            const QString name = QStringLiteral("R%1-%2").arg(delayMs).arg(round);
            const int overwrite = round % 2 == 0 ? 1 : 0;
            SCOPED_TRACE(testing::Message() << name.toStdString() << ", overwrite " << overwrite);
            // The barrier: both staged, neither committed.
            first.Send(QStringLiteral("stage %1 %2 %3 a").arg(study, name).arg(overwrite).toUtf8());
            second.Send(QStringLiteral("stage %1 %2 %3 b").arg(study, name).arg(overwrite).toUtf8());
            ASSERT_EQ(first.Answer(), QStringLiteral("staged"));
            ASSERT_EQ(second.Answer(), QStringLiteral("staged"));
            ++races;
            first.Send("commit");
            if (delayMs > 0) QThread::msleep(delayMs);
            second.Send("commit");
            const QString a = first.Answer(), b = second.Answer();
            QStringList rows, ids;
            MakeDataset().GetDatasetList(study, &rows, &ids);
            const QStringList same = rows.filter(QRegularExpression(QStringLiteral("^%1\t").arg(name)));
            EXPECT_EQ(same.size(), 1) << "first " << a.toStdString() << ", second " << b.toStdString();
            if (same.size() == 1) ++single;
            // Whole, and the content of a save that says it saved.
            const QByteArray data = test::ReadFileBytes(MakeDataset().GetFilename(study, name, 0)).mid(DATAOFFSET);
            EXPECT_TRUE((data == QByteArray(32, 'a') && a == u"saved") || (data == QByteArray(32, 'b') && b == u"saved"))
                << data.toStdString() << " first " << a.toStdString() << ", second " << b.toStdString();
            // Of the two, one saved over the other or was refused; never both new.
            if (a == u"saved" && b == u"saved") ++overwritten;
            else ++refused;
        }
        std::cout << "Races of one new name on the " << GetParam().name << " back end, the second commit " << delayMs
                  << " ms after the first: " << races << " counted, " << single << " ended with one dataset (both saves "
                  << "reported saved in " << overwritten << ", one refused in " << refused << ")\n";
    }
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
}

}  // namespace
}  // namespace scint::cattest
