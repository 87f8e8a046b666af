/*
 * Checks how the window moves into the notification area and back, how the tray icon blinks
 * between two pictures when the followed file grows, and how a message borrows the icon. Most
 * tests build a TTrayForm, put it in the tray, pass bytes to Feed and read the outcome from the
 * controller and the icon. Blink steps are triggered by hand, so the pictures do not depend on the
 * clock. Two tests use a bare controller with a plain widget instead. The form is created inside
 * each test, after init has opened a fresh settings store.
 */
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/TestSupport.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "ui/TrayController.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// A main window following a quiet file, on a desktop that has a notification area (the
// offscreen platform has none, so the controller is told otherwise).
struct TTrayForm : TestSupport::TOpenForm
{
    // Both presets are needed for blinking: without a notification area the controller minimises
    // the window instead, and with the setting off new lines leave the icon alone.
    TTrayForm()
    {
        Tray().IsTrayAvailable = [] { return true; };
        Form->Settings().SetFlashTrayIconOnChange(true);
        Show();
    }
    TTrayController& Tray() { return Form->Tray(); }
    // The picture the tray icon shows, as an index into the controller's two pictures.
    int ShownPicture() const
    {
        // The cache key identifies an icon and is shared by its copies, so equal keys mean the
        // same picture without comparing pixels. An icon that is neither picture gives -1 and
        // fails a comparison with 0 or 1.
        const qint64 key = Ui(*Form).TrayIcon->icon().cacheKey();
        for (int index : {0, 1})
            if (Form->Tray().Picture(index).cacheKey() == key) return index;
        return -1;
    }
};

} // namespace

class TTrayTest final : public QObject
{
    Q_OBJECT

private:
    TDeliveryLock FLock;
    TestSupport::TConfigPerTest FConfig; // a fresh settings store per test

private Q_SLOTS:
    // Qt Test calls init and cleanup around each data row too. The form is a local of the test
    // function, so it is gone before End is called.
    void init() { FConfig.Begin(); }
    void cleanup() { FConfig.End(); }

    void putInTrayHidesWindowAndShowsIcon()
    {
        TTrayForm f;
        QVERIFY(!Ui(*f.Form).TrayIcon->isVisible()); // not shown at start-up
        QCOMPARE(f.ShownPicture(), 0);
        // Goes through the menu item and not through PutInTray, so the connection between the two
        // is tested as well.
        Ui(*f.Form).PutInTrayItem->trigger();
        QVERIFY(f.Tray().InTray());
        QVERIFY(!f.Form->isVisible());
        QVERIFY(Ui(*f.Form).TrayIcon->isVisible());
        QCOMPARE(Ui(*f.Form).TrayIcon->toolTip(), QStringLiteral("Orvelle [quiet.log]"));
    }

    void blinkRequest_data()
    {
        QTest::addColumn<bool>("inTray");
        QTest::addColumn<bool>("flash");
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<bool>("blinks");
        QTest::newRow("in tray, new line") << true << true << QByteArray("new\n") << true;
        // Part of a line without its line break is already news, so blinking does not wait for the
        // rest.
        QTest::newRow("in tray, part of a line") << true << true << QByteArray("partial") << true;
        // An empty chunk stands for a delivery that brings nothing new.
        QTest::newRow("in tray, nothing new") << true << true << QByteArray() << false;
        QTest::newRow("in tray, setting off") << true << false << QByteArray("new\n") << false;
        QTest::newRow("window shown") << false << true << QByteArray("new\n") << false;
    }

    void blinkRequest()
    {
        QFETCH(bool, inTray);
        QFETCH(bool, flash);
        QFETCH(QByteArray, chunk);
        QFETCH(bool, blinks);
        TTrayForm f;
        f.Form->Settings().SetFlashTrayIconOnChange(flash);
        // The window has to be in the tray before the bytes arrive, as lines that came while it
        // was shown start no blinking.
        if (inTray) f.Form->Tray().PutInTray();
        f.Feed(chunk);
        QCOMPARE(f.Tray().Blinking(), blinks);
        QCOMPARE(f.ShownPicture(), 0); // the first change comes a step later
    }

    void blinkingCyclesTheTwoPictures()
    {
        TTrayForm f;
        f.Form->Tray().PutInTray();
        f.Feed("one\n");
        QVERIFY(f.Tray().Blinking());
        auto* timer = f.Tray().findChild<QTimer*>();
        QVERIFY(timer != nullptr);
        // A step lasts one second. The test checks the interval and then fires the steps itself,
        // so it does not have to wait.
        QCOMPARE(timer->interval(), 1000);
        QList<int> shown;
        for (int step = 0; step < 4; ++step) {
            // The signal timeout is private to QTimer and cannot be emitted from here directly, so
            // it is called by name through the meta object. Starting from picture 0, four steps
            // show 1, 0, 1, 0.
            QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
            shown.append(f.ShownPicture());
        }
        QCOMPARE(shown, (QList<int>{1, 0, 1, 0}));
        // More lines while it blinks change nothing.
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        // The fifth step left picture 1 showing. If new lines restarted the blinking from the
        // first picture, the check below would find 0.
        f.Feed("two\n");
        QVERIFY(f.Tray().Blinking());
        QCOMPARE(f.ShownPicture(), 1);
    }

    void iconClick_data()
    {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("restores");
        // Only this reason may restore the window; a right click belongs to the icon's menu.
        QTest::newRow("left click") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("right click") << QSystemTrayIcon::Context << false;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
    }

    void iconClick()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, restores);
        TTrayForm f;
        f.Form->Tray().PutInTray();
        f.Feed("one\n");
        // Moves away from picture 0, so that the last check can tell a reset picture from an
        // untouched one.
        f.Tray().AdvancePicture(); // showing the darker picture
        // Sends the signal that the desktop would send for a click.
        Q_EMIT Ui(*f.Form).TrayIcon->activated(reason);
        QCOMPARE(f.Form->isVisible(), restores);
        QCOMPARE(Ui(*f.Form).TrayIcon->isVisible(), !restores);
        QCOMPARE(f.Tray().InTray(), !restores);
        QCOMPARE(f.Tray().Blinking(), !restores);
        // Restoring puts picture 0 back, while the other clicks leave the picture as it was.
        QCOMPARE(f.ShownPicture(), restores ? 0 : 1);
    }

    void restoreWindowItemRestores()
    {
        TTrayForm f;
        f.Form->Tray().PutInTray();
        Ui(*f.Form).RestoreWindowItem->trigger();
        QVERIFY(f.Form->isVisible());
        QVERIFY(!Ui(*f.Form).TrayIcon->isVisible());
        // New lines with the window back never blink.
        f.Feed("one\n");
        QVERIFY(!f.Tray().Blinking());
    }

    void turningBlinkingOffLeavesThePicture()
    {
        TTrayForm f;
        f.Form->Tray().PutInTray();
        f.Feed("one\n");
        f.Tray().AdvancePicture();
        // Opening the menu copies the setting into the check mark. This has to come before the
        // trigger, which flips whatever state the item has.
        Q_EMIT Ui(*f.Form).TrayPopup->aboutToShow();
        QVERIFY(Ui(*f.Form).FlashIconItem->isChecked());
        Ui(*f.Form).FlashIconItem->trigger(); // unchecks itself
        QVERIFY(!f.Form->Settings().FlashTrayIconOnChange());
        QVERIFY(!f.Tray().Blinking());
        // Switching off stops the blinking at the current picture; it is the return from the tray
        // that brings back picture 0.
        QCOMPARE(f.ShownPicture(), 1);
        f.Feed("two\n");
        QVERIFY(!f.Tray().Blinking());
        QCOMPARE(f.ShownPicture(), 1);
        // Turning it on again waits for the next new lines.
        Ui(*f.Form).FlashIconItem->trigger();
        QVERIFY(f.Form->Settings().FlashTrayIconOnChange());
        QVERIFY(!f.Tray().Blinking());
        // The lines fed while the setting was off are not made up for, so it takes a new delivery
        // to start blinking.
        f.Feed("three\n");
        QVERIFY(f.Tray().Blinking());
        f.Form->Tray().RestoreFromTray();
        QCOMPARE(f.ShownPicture(), 0);
    }

    void trayMenuShowsTheSetting_data()
    {
        QTest::addColumn<bool>("flash");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void trayMenuShowsTheSetting()
    {
        QFETCH(bool, flash);
        TTrayForm f;
        // The item first gets the opposite state, so the check passes only if opening the menu
        // reads the setting. setChecked does not send triggered, and the setting is written
        // afterwards in any case.
        Ui(*f.Form).FlashIconItem->setChecked(!flash);
        f.Form->Settings().SetFlashTrayIconOnChange(flash);
        Q_EMIT Ui(*f.Form).TrayPopup->aboutToShow();
        QCOMPARE(Ui(*f.Form).FlashIconItem->isChecked(), flash);
        QCOMPARE(Ui(*f.Form).TrayIcon->contextMenu(), Ui(*f.Form).TrayPopup);
    }

    void restoreKeepsWhereTheWindowWas_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("from normal") << false;
        QTest::newRow("from minimised") << true;
    }

    void restoreKeepsWhereTheWindowWas()
    {
        QFETCH(bool, minimised);
        TTrayForm f;
        // An odd position and size that a default placement is unlikely to hit, so an equal
        // geometry means it was kept.
        const QRect moved(QPoint(137, 91), QSize(611, 377));
        f.Form->setGeometry(moved);
        // PutInTray then starts from a minimised window, and the restored one must be neither
        // minimised nor moved.
        if (minimised) f.Form->showMinimized();
        f.Form->Tray().PutInTray();
        QVERIFY(!f.Form->isVisible());
        f.Form->Tray().RestoreFromTray();
        QVERIFY(f.Form->isVisible());
        QVERIFY(!f.Form->isMinimized());
        QCOMPARE(f.Form->geometry(), moved);
    }

    // Whatever happened to the window before, a click on the icon shows it normal (or
    // maximised, if it was), in front; and that is what its stored placement says then.
    void iconShowsTheWindowWhateverCameBefore_data()
    {
        // The steps are words that the test carries out in order. Each row ends with "put" while a
        // tray is available, so the window is in the tray before the final click.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("maximised");
        // The first "put" finds no tray and minimises the window, "taskbar" brings it back, and
        // only the second "put" hides it behind the icon.
        QTest::newRow("no tray, back from the taskbar, tray")
            << QStringList{"no tray", "put", "taskbar", "tray", "put"} << false;
        QTest::newRow("no tray, then a tray while minimised")
            << QStringList{"no tray", "put", "tray", "put"} << false;
        QTest::newRow("minimised") << QStringList{"minimise", "put"} << false;
        QTest::newRow("maximised") << QStringList{"maximise", "put"} << true;
        QTest::newRow("maximised, minimised") << QStringList{"maximise", "minimise", "put"} << true;
        QTest::newRow("maximised, no tray, back from the taskbar, tray")
            << QStringList{"maximise", "no tray", "put", "taskbar", "tray", "put"} << true;
        QTest::newRow("twice") << QStringList{"put", "click", "minimise", "put"} << false;
    }

    void iconShowsTheWindowWhateverCameBefore()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, maximised);
        TTrayForm f;
        TMainForm& form = *f.Form;
        // A widget has a window handle only once its native window exists, which is the case here
        // because TTrayForm has shown the form.
        QWindow* window = form.windowHandle();
        QVERIFY(window != nullptr);
        const auto click = [&] { Q_EMIT Ui(form).TrayIcon->activated(QSystemTrayIcon::Trigger); };
        for (const QString& step : steps) {
            if (step == QLatin1String("no tray")) f.Tray().IsTrayAvailable = [] { return false; };
            if (step == QLatin1String("tray")) f.Tray().IsTrayAvailable = [] { return true; };
            if (step == QLatin1String("put")) form.Tray().PutInTray();
            if (step == QLatin1String("click")) click();
            if (step == QLatin1String("minimise")) form.showMinimized();
            if (step == QLatin1String("maximise")) form.showMaximized();
            // The window system restores it, as the taskbar button does.
            if (step == QLatin1String("taskbar"))
                window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
            // Lets changes of the window state reach the form before the next step builds on them.
            QCoreApplication::processEvents();
        }
        QVERIFY(f.Tray().InTray());
        QVERIFY(Ui(form).TrayIcon->isVisible());
        click();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.isMinimized());
        // The widget and its native window each keep a state, and the taskbar step changes the
        // native one, so both are checked.
        QVERIFY(!(window->windowStates() & Qt::WindowMinimized));
        QCOMPARE(form.isMaximized(), maximised);
        QVERIFY(!Ui(form).TrayIcon->isVisible());
        QVERIFY(!f.Tray().InTray());
        // Closed now, the next start is not minimised.
        form.close();
        // The placement is read after close so that it describes the window as it was left. The
        // value is 3 for a maximised window and 1 for a normal one.
        QCOMPARE(form.SettingsStore()->ReadInteger(QStringLiteral("MainForm\\ShowCmd")), maximised ? 3 : 1);
    }

    void withoutNotificationAreaPutInTrayMinimises()
    {
        TTrayForm f;
        f.Tray().IsTrayAvailable = [] { return false; };
        f.Form->Tray().PutInTray();
        QVERIFY(f.Form->isMinimized());
        // A minimised window still counts as not hidden, so the user can reach it from the
        // taskbar. InTray stays false, which also keeps new lines from starting the blinking.
        QVERIFY(!f.Form->isHidden());
        QVERIFY(!Ui(*f.Form).TrayIcon->isVisible());
        QVERIFY(!f.Tray().InTray());
        f.Feed("one\n");
        QVERIFY(!f.Tray().Blinking());
    }

    // Following a file that does not change costs no wake-ups: once the window has settled,
    // no timer of the window or of what it owns is left running.
    void nothingTicksWhileTheFileIsQuiet_data()
    {
        QTest::addColumn<bool>("viaTray");
        QTest::newRow("window shown") << false;
        QTest::newRow("back from the tray after lines") << true;
    }

    void nothingTicksWhileTheFileIsQuiet()
    {
        QFETCH(bool, viaTray);
        TTrayForm f;
        // This row starts the blink timer first, so it fails if coming back from the tray leaves
        // that timer running.
        if (viaTray) f.Form->Tray().PutInTray();
        f.Feed("one\ntwo\n");
        if (viaTray) {
            QVERIFY(f.Tray().Blinking());
            f.Form->Tray().RestoreFromTray();
        }
        // The rows may arrive a little later than the bytes, so the test waits for both before it
        // looks for timers.
        QTRY_COMPARE(f.Buffer().RowCount(), 2);
        // Names each running timer as the class of its parent, a slash and its object name, so
        // that a failure says which one still ticks.
        const auto running = [&f] {
            QStringList names;
            for (const QTimer* timer : f.Form->findChildren<QTimer*>())
                if (timer->isActive())
                    names.append(QString::fromLatin1(timer->parent()->metaObject()->className()) + u'/' +
                                 timer->objectName());
            return names;
        };
        // Short timers from the set-up get up to three seconds to end; a repeating one would still
        // be running then.
        QTRY_VERIFY2_WITH_TIMEOUT(running().isEmpty(), qPrintable(running().join(u", ")), 3000);
        QVERIFY(Ui(*f.Form).ExplorerTree->model() == nullptr); // nor does the hidden chooser watch folders
    }

    // A message needs the icon: while the window is shown the icon comes for the message's
    // time and goes again; in the tray it stays; without a notification area no message.
    void messageShowsTheIconForItsTime_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("inTray");
        QTest::newRow("window shown") << true << false;
        QTest::newRow("in the tray") << true << true;
        QTest::newRow("no notification area") << false << false;
    }
    void messageShowsTheIconForItsTime()
    {
        QFETCH(bool, available);
        QFETCH(bool, inTray);
        QWidget window;
        QSystemTrayIcon icon;
        TTrayController tray(&window, &icon);
        tray.IsTrayAvailable = [available] { return available; };
        // A short display time keeps the test quick. It has to be set before ShowMessage starts
        // the timer.
        tray.MessageTime = 200;
        window.show();
        if (inTray) tray.PutInTray();
        auto* timer = tray.findChild<QTimer*>(QStringLiteral("TrayMessageTimer"));
        QVERIFY(timer != nullptr);
        // The spy is attached before the message is shown, so the timeout cannot be missed.
        QSignalSpy ended(timer, &QTimer::timeout);
        QCOMPARE(tray.ShowMessage(QStringLiteral("a.log"), QStringLiteral("alert")), available);
        QCOMPARE(icon.isVisible(), available);
        // The timer serves to take a borrowed icon away again. In the tray the icon is there
        // anyway, so no timer may start.
        QCOMPARE(timer->isActive(), available && !inTray);
        // Waits for the end of the message only where a timer runs; in the other rows wait would
        // use up its five seconds and fail.
        if (timer->isActive()) QVERIFY(ended.wait(5000));
        QCOMPARE(icon.isVisible(), available && inTray);
        QCOMPARE(tray.InTray(), inTray);
    }

    void controllerAloneBlinksOnlyInTray()
    {
        QWidget window;
        QSystemTrayIcon icon;
        TTrayController tray(&window, &icon);
        tray.IsTrayAvailable = [] { return true; };
        window.show();
        // A request while the window is shown is dropped, not remembered: blinking takes another
        // call once the window is in the tray.
        tray.StartBlinking();
        QVERIFY(!tray.Blinking());
        tray.PutInTray();
        tray.PutInTray(); // twice is once
        tray.StartBlinking();
        QVERIFY(tray.Blinking());
        // One restore is enough after two calls of PutInTray, so the calls are not counted against
        // each other.
        tray.RestoreFromTray();
        QVERIFY(!tray.Blinking());
        QVERIFY(window.isVisible());
        // Blinking had started but no step was taken, so the index has to be 0 after the return.
        QCOMPARE(tray.PictureIndex(), 0);
    }
};

QTEST_MAIN(TTrayTest)
#include "tst_tray.moc"
