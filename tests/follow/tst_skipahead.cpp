// A reader that skips ahead over the lines a bounded buffer would trim at once must leave
// the window with the rows (and visible flags) that reading every line gives.
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "engine/ArrivalClock.h"
#include "engine/DeliveryLock.h"
#include "engine/LineAssembler.h"
#include "engine/Regex.h"
#include "session/FollowSession.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Lines long enough that a growth of a hundred of them is looked at from its end.
QByteArray Lines(int first, int count, const QByteArray& ending = "\n")
{
    QByteArray text;
    for (int n = first; n < first + count; ++n)
        text += "line " + QByteArray::number(n) + ' ' + QByteArray(3000 + n % 7, char('a' + n % 26)) + ending;
    return text;
}

struct TStep
{
    QByteArray Bytes;
    int MaxBuffer = 100; // in force from this step on
};

QByteArrayList Texts(const TLogBuffer& buffer, bool visibleOnly)
{
    QByteArrayList texts;
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        if (!visibleOnly || buffer.IsVisible(row)) texts.append(buffer.AnsiText(row).toByteArray());
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(QList<TStep>)

class TSkipAheadTest final : public QObject
{
    Q_OBJECT

private:
    TDeliveryLock FLock;
    TestSupport::TConfigHome FConfigHome; // the windows must never touch the user's own settings
    QTemporaryDir FDir;

private Q_SLOTS:
    void rowsAreThoseOfReadingEverything_data()
    {
        QTest::addColumn<QList<TStep>>("steps");
        QTest::addColumn<bool>("autoTrim");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("skips");
        QTest::newRow("just under the bound") << QList<TStep>{{Lines(0, 99)}} << true << QString() << false;
        QTest::newRow("at the bound") << QList<TStep>{{Lines(0, 100)}} << true << QString() << false;
        QTest::newRow("over the bound")
            << QList<TStep>{{Lines(0, 101)}, {Lines(101, 250)}} << true << QString() << true;
        QTest::newRow("growth starting mid-line")
            << QList<TStep>{{Lines(0, 10) + "open row"}, {" ends here\n" + Lines(10, 250)}} << true
            << QString() << true;
        QTest::newRow("CR LF at the cut")
            << QList<TStep>{{Lines(0, 5, "\r\n") + "x\r"}, {"\n" + Lines(5, 250, "\r\n")}} << true
            << QString() << true;
        QTest::newRow("lone CRs and LF CR")
            << QList<TStep>{{Lines(0, 150, "\r")}, {Lines(150, 150, "\n\r")}} << true << QString() << true;
        QTest::newRow("filter in force")
            << QList<TStep>{{Lines(0, 300)}} << true << QStringLiteral("line [0-9]*7 ") << true;
        QTest::newRow("MaxBuffer changed between two reads")
            << QList<TStep>{{Lines(0, 250)}, {Lines(250, 120), 150}, {Lines(370, 400), 50}} << true
            << QString() << true;
        QTest::newRow("no bound") << QList<TStep>{{Lines(0, 250)}} << false << QString() << false;
    }

    void rowsAreThoseOfReadingEverything()
    {
        QFETCH(QList<TStep>, steps);
        QFETCH(bool, autoTrim);
        QFETCH(QString, filter);
        QFETCH(bool, skips);
        static int counter = 0;
        const QString path = FDir.filePath(QStringLiteral("skip%1.log").arg(++counter));
        QFile(path).open(QIODevice::WriteOnly);

        TMainForm form(QStringList{path});
        form.Settings().SetAutoTrimBuffer(autoTrim);
        form.Settings().SetMaxBuffer(std::uint32_t(steps.first().MaxBuffer));
        if (!filter.isEmpty()) Ui(form).FilterEdit->setText(filter);
        const TLogBuffer& buffer = Ui(form).LogView->Buffer();
        // Lines written before the reader took the file's start size would be a preload.
        QTRY_VERIFY_WITH_TIMEOUT(form.Session().Reader()->Notified(), 10000);

        // Reading everything: every line of every step, trimmed to the bound of its step.
        TLogBuffer all;
        TLineAssembler lines;
        TArrivalClock clock;
        clock.Begin();
        const TRegex regex(filter.toUtf8());
        for (const TStep& step : steps) {
            form.Settings().SetMaxBuffer(std::uint32_t(step.MaxBuffer));
            lines.AddText(all, step.Bytes, 0, clock);
            if (autoTrim && all.RowCount() > step.MaxBuffer) all.DeleteFront(all.RowCount() - step.MaxBuffer);
            const QByteArrayList expected = Texts(all, false);

            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(step.Bytes);
            file.close();
            QTRY_COMPARE_WITH_TIMEOUT(Texts(buffer, false), expected, 20000);
        }
        if (!filter.isEmpty()) {
            QByteArrayList visible;
            for (const QByteArray& text : Texts(all, false))
                if (regex.Matches(text)) visible.append(text);
            QTRY_COMPARE_WITH_TIMEOUT(Texts(buffer, true), visible, 10000); // judged on workers
        }
        QCOMPARE(form.Session().Reader()->SkippedBytes() > 0, skips);
    }
};

QTEST_MAIN(TSkipAheadTest)
#include "tst_skipahead.moc"
