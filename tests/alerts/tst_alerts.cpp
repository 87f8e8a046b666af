#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/TestSupport.h"
#include "rules/RuleTreeModel.h"
#include "session/SessionFeed.h"
#include "ui/LogView.h"
#include "ui/Notifier.h"
#include "ui/RulesForm.h"
#include "ui/TrayController.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTest>

#include <cstdlib>
#include <unistd.h>

using TestSupport::TConfigFile;
using TestSupport::TOpenForm;

namespace {

const QString ServicePath = QStringLiteral("/org/freedesktop/Notifications");
const QString ServiceInterface = QStringLiteral("org.freedesktop.Notifications");

// A notification service of the test's own, on a connection of its own: it records every
// notification and can say that one was clicked.
class TNotificationService final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct TCall
    {
        QString Summary;
        QString Body;
        QString Icon;
        QStringList Actions;
        qint64 AtMs = 0;
    };
    QList<TCall> Calls;

    TNotificationService()
        : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-service")))
    {
        if (!FBus.registerObject(ServicePath, this, QDBusConnection::ExportAllSlots) ||
            !FBus.registerService(ServiceInterface))
            qFatal("cannot register the notification service: %s", qPrintable(FBus.lastError().message()));
        FClock.start();
    }
    ~TNotificationService() override
    {
        FBus.unregisterService(ServiceInterface);
        FBus.unregisterObject(ServicePath);
        QDBusConnection::disconnectFromBus(QStringLiteral("test-service"));
    }

    // Says that notification `id` (counted from 1) was clicked.
    void Click(uint id)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(ServicePath, ServiceInterface, QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        FBus.send(signal);
    }

public Q_SLOTS:
    uint Notify(const QString& /*app*/, uint /*replaces*/, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& /*hints*/,
                int /*timeout*/)
    {
        Calls.append({summary, body, icon, actions, FClock.elapsed()});
        return uint(Calls.size());
    }

private:
    QDBusConnection FBus;
    QElapsedTimer FClock;
};

// Rules held in the settings before the window opens: "alert" alerts, "beep" alerts by a
// rule of its own, "noise" hides its lines.
const QByteArray RulesIni = "[Rules]\nCount=3\n"
                            "0\\Pattern=alert\n0\\Alert=TRUE\n"
                            "1\\Pattern=beep\n1\\Alert=TRUE\n"
                            "2\\Pattern=noise\n2\\Hide=TRUE\n";

QString Status(TMainForm& form)
{
    return Ui(form).StatusLabel->text();
}

} // namespace

class TAlertsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus"); }

    // Rows a rule hides count as hidden; the filter applies to what the rules leave, and
    // clearing it does not show them; the popup's item shows them while it is on.
    void rulesHideRowsUnderTheFilter()
    {
        TConfigFile config;
        config.WriteIni(RulesIni);
        TOpenForm open;
        open.Feed("a 1\nnoise 1\nb 1\nnoise 2\n");
        QCOMPARE(Status(*open.Form), QStringLiteral("4 items, 2 hidden"));
        QCOMPARE(open.Buffer().VisibleCount(), 2);

        Ui(*open.Form).FilterEdit->setText(QStringLiteral("a|noise"));
        QTRY_COMPARE_WITH_TIMEOUT(Status(*open.Form), QStringLiteral("4 items, 3 hidden"), 10'000);
        Ui(*open.Form).FilterEdit->setText(QString());
        QTRY_COMPARE_WITH_TIMEOUT(Status(*open.Form), QStringLiteral("4 items, 2 hidden"), 10'000);
        QCOMPARE(open.Buffer().VisibleCount(), 2);

        auto* show = open.Form->findChild<QAction*>(QStringLiteral("ShowRuleHiddenItem"));
        QVERIFY(show != nullptr && show->isCheckable() && !show->isChecked());
        show->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(Status(*open.Form), QStringLiteral("4 items"), 10'000);
        QVERIFY(open.Buffer().IsVisible(1));
        show->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(Status(*open.Form), QStringLiteral("4 items, 2 hidden"), 10'000);
    }

    // One notification per rule per interval: the rows alerted meanwhile are told at its end
    // as "and N more"; another rule is not held back by the first.
    void oneNotificationPerRuleAndInterval()
    {
        TConfigFile config;
        config.WriteIni(RulesIni);
        TNotificationService service;
        TOpenForm open;
        auto* notifier = qobject_cast<TNotifier*>(open.Form->Workspace().Current().Companion.get());
        QVERIFY(notifier != nullptr);
        QCOMPARE(notifier->Interval, 5000);

        QElapsedTimer clock;
        clock.start();
        open.Feed("alert one\n");
        QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 1, 10'000);
        QCOMPARE(service.Calls[0].Summary, TOpenForm::FileName);
        QCOMPARE(service.Calls[0].Body, QStringLiteral("alert one"));
        QVERIFY(!service.Calls[0].Icon.isEmpty());
        QVERIFY(service.Calls[0].Actions.contains(QStringLiteral("default")));

        open.Feed("alert two\nfine\nalert " + QByteArray(300, 'x') + "\n");
        open.Feed("beep\n");
        QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 2, 10'000);
        QCOMPARE(service.Calls[1].Body, QStringLiteral("beep"));
        QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 3, 15'000);
        QVERIFY2(clock.elapsed() >= 5000, qPrintable(QString::number(clock.elapsed())));
        const QString expected =
            QStringLiteral("alert ") + QString(194, u'x') + QStringLiteral("\nand 1 more");
        QCOMPARE(service.Calls[2].Body, expected);
        QCOMPARE(Status(*open.Form), QStringLiteral("5 items, 4 alerts"));
        // Nothing more is waiting.
        QTest::qWait(200);
        QCOMPARE(service.Calls.size(), 3);
    }

    // Lines that were in the file when it was opened raise no alert; lines that arrive do.
    void preloadedLinesRaiseNoAlert()
    {
        TConfigFile config;
        config.WriteIni(RulesIni);
        TNotificationService service;
        TestSupport::TFiles files;
        const QString log = files.Write(QStringLiteral("old.log"), "alert old\nbeep old\n");
        TMainForm form({log});
        const TLogBuffer& buffer = Ui(form).LogView->Buffer();
        QTRY_COMPARE_WITH_TIMEOUT(buffer.RowCount(), 2, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Judge().Busy(), 10'000);
        QCOMPARE(Status(form), QStringLiteral("2 items"));
        TSessionFeed::Deliver(form.Session(), "alert new\n");
        QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 1, 10'000);
        QCOMPARE(service.Calls[0].Body, QStringLiteral("alert new"));
        QCOMPARE(service.Calls[0].Summary, QStringLiteral("old.log"));
        QCOMPARE(Status(form), QStringLiteral("3 items, 1 alerts"));
        QTest::qWait(100);
        QCOMPARE(service.Calls.size(), 1);
    }

    // A click on a notification selects its row; F8 and Shift+F8 walk the alerted rows.
    void clickAndF8SelectAlertedRows()
    {
        TConfigFile config;
        config.WriteIni(RulesIni);
        TNotificationService service;
        TOpenForm open;
        open.Show();
        open.Feed("start\nalert 1\nbetween\nbeep 2\nend\n");
        QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 2, 10'000);
        TLogView& view = open.View();
        service.Click(1);
        QTRY_COMPARE_WITH_TIMEOUT(view.CurrentRow(), 1, 10'000);
        QCOMPARE(view.SelectedRows(), QList<qsizetype>{1});
        service.Click(2);
        QTRY_COMPARE_WITH_TIMEOUT(view.CurrentRow(), 3, 10'000);

        view.setFocus();
        QTest::keyClick(open.Form.get(), Qt::Key_F8, Qt::ShiftModifier);
        QCOMPARE(view.CurrentRow(), 1);
        QTest::keyClick(open.Form.get(), Qt::Key_F8, Qt::ShiftModifier);
        QCOMPARE(view.CurrentRow(), 1); // none before it
        QTest::keyClick(open.Form.get(), Qt::Key_F8);
        QCOMPARE(view.CurrentRow(), 3);
        QTest::keyClick(open.Form.get(), Qt::Key_F8);
        QCOMPARE(view.CurrentRow(), 3);
        QCOMPARE(view.SelectedRows(), QList<qsizetype>{3});
    }

    // Without a notification service the tray icon's message tells, shown for the message's
    // time while the window is shown, and a click on it selects the row; without a
    // notification area either, the window asks for attention.
    void withoutAServiceTheTrayOrTheWindowTells_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("notification area") << true;
        QTest::newRow("none") << false;
    }
    void withoutAServiceTheTrayOrTheWindowTells()
    {
        QFETCH(bool, tray);
        TConfigFile config;
        config.WriteIni(RulesIni);
        TOpenForm open;
        open.Show();
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(ServiceInterface));
        open.Form->Tray().IsTrayAvailable = [tray] { return tray; };
        open.Form->Tray().MessageTime = 200;
        auto* notifier = qobject_cast<TNotifier*>(open.Form->Workspace().Current().Companion.get());
        QVERIFY(notifier != nullptr);
        int asked = 0;
        notifier->AskForAttention = [&asked] { ++asked; };
        QSystemTrayIcon* icon = Ui(*open.Form).TrayIcon;
        QVERIFY(!icon->isVisible());

        open.Feed("first\nalert here\nlast\n");
        QTRY_COMPARE_WITH_TIMEOUT(Status(*open.Form), QStringLiteral("3 items, 1 alerts"), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(icon->isVisible() || asked > 0, 10'000);
        QCOMPARE(icon->isVisible(), tray);
        QCOMPARE(asked, tray ? 0 : 1);
        if (!tray) return;
        Q_EMIT icon->messageClicked();
        QCOMPARE(open.View().CurrentRow(), 1);
        // The window is in sight: the icon goes with the message.
        QTRY_VERIFY_WITH_TIMEOUT(!icon->isVisible(), 5000);
    }
};

// The test needs a session bus of its own: it runs itself again under dbus-run-session.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ORVELLE_ALERTS_BUS")) {
        qputenv("ORVELLE_ALERTS_BUS", "1");
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        qFatal("cannot run dbus-run-session (package dbus)");
    }
    QApplication app(argc, argv);
    TAlertsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_alerts.moc"
