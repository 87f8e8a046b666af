#include "app/Application.h"
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/TestSupport.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "support/CrashReporterTexts.h"
#include "support/Errors.h"
#include "support/ExternalNames.h"
#include "support/Translation.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Throws from its event handler, as a faulty handler would.
class TThrower final : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User) throw EOrvelleError(QStringLiteral("broken handler"));
        return QObject::event(event);
    }
};

} // namespace

// The program's texts with German catalogues in place (LANG=de_DE.UTF-8, only a "de" folder).
class TL10nTest final : public QObject
{
    Q_OBJECT

private:
    TestSupport::TFiles FFiles;
    TestSupport::TConfigPerTest FConfig;

private Q_SLOTS:
    // Every test starts from an empty settings store of its own.
    void init() { FConfig.Begin(); }
    void cleanup() { FConfig.End(); }

    void languageFallsBackToTwoLetters()
    {
        QCOMPARE(TranslationLanguage(), QStringLiteral("de_DE"));
        QCOMPARE(TranslateText(QStringLiteral("Close")), QStringLiteral("Schließen"));
    }

    void windowTextsAreTranslatedButNotNamesFontsOrTitles()
    {
        TMainForm form(QStringList{FFiles.Write(QStringLiteral("a.log"), "x\ny\n")});
        QCOMPARE(Ui(form).CloseButton->text(), QStringLiteral("Schließen"));
        QCOMPARE(Ui(form).CloseButton->toolTip(), QStringLiteral("Aktuelle Datei schließen"));
        // Hints come from the translated captions.
        QCOMPARE(Ui(form).WordWrapItem->toolTip(), QStringLiteral("Zeilenumbruch"));
        QCOMPARE(Ui(form).LogView->Header()->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Zeile"));
        QCOMPARE(Ui(form).CloseButton->objectName(), QStringLiteral("CloseButton"));
        QVERIFY(Ui(form).LogView->ListFont().family() != QStringLiteral("Comic"));
        QCOMPARE(form.LogViewMenu().FontDialogFont().family(), ExternalNames::FontDialogFontName);
        QCOMPARE(form.windowTitle(),
                 QStringLiteral("Orvelle [%1]").arg(FFiles.Path(QStringLiteral("a.log"))));
        QTRY_COMPARE(Ui(form).StatusLabel->text(), QStringLiteral("2 Einträge"));
        Ui(form).FilterEdit->setText(QStringLiteral("x"));
        QTRY_COMPARE(Ui(form).StatusLabel->text(), QStringLiteral("2 Einträge, 1 ausgeblendet"));
        // A preset's caption as shown is the format it sets.
        Ui(form).TimestampFormatItems[2]->trigger();
        QCOMPARE(form.Settings().TimestampColumnFormat(), QStringLiteral("hh:nn:ss dd.mm"));
    }

    void qtTextsFollowTheLanguage()
    {
        // de_DE has no catalogue of Qt's own: the two-letter one serves, as for ours.
        QVERIFY(InstallQtTranslation(TranslationLanguage()));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
        QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(u'&'), QStringLiteral("Abbrechen"));
        // A language without one takes the previous catalogue away.
        QVERIFY(!InstallQtTranslation(QStringLiteral("xx_YY")));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QVERIFY(!InstallQtTranslation(QStringLiteral("../de")));
        QVERIFY(InstallQtTranslation(QStringLiteral("de")));
    }

    void failedOpenDialog()
    {
        TestSupport::TDialogCatcher catcher;
        TMainForm form(QStringList{FFiles.Path(QStringLiteral("missing.log"))});
        QCOMPARE(catcher.Seen.size(), 1);
        QCOMPARE(catcher.Seen[0].Title, QStringLiteral("Fehler"));
        QCOMPARE(catcher.Seen[0].Text, QStringLiteral("Failed to open file."));
        QVERIFY(catcher.Seen[0].Informative.startsWith(
            QStringLiteral("Folgender Fehler ist aufgetreten: Cannot open file")));

        // A device is no file to follow (a FIFO is read as a stream): it is refused.
        TMainForm other(QStringList{QStringLiteral("/dev/null")});
        QCOMPARE(catcher.Seen.size(), 2);
        QVERIFY(catcher.Seen[1].Informative.endsWith(QStringLiteral(". Keine reguläre Datei")));
        QVERIFY(other.Session().Reader() == nullptr);
    }

    void readerWarningsAreTranslated()
    {
        const QString path = FFiles.Write(QStringLiteral("shrinking.log"), QByteArray(100, 'z') + "\n");
        TMainForm form(QStringList{path});
        QTRY_COMPARE(Ui(form).LogView->Buffer().RowCount(), 1);
        // Rewritten in place, then cut in one step, so that the reader never sees the file
        // empty or half written.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        QCOMPARE(file.write("abc"), 3);
        QVERIFY(file.resize(3));
        QVERIFY(file.seek(0));
        // The file is read again from its start after the warning.
        QTRY_COMPARE(Ui(form).LogView->Buffer().RowCount(), 3);
        QCOMPARE(Ui(form).LogView->Buffer().Text(1),
                 QStringLiteral("WARNUNG: Die Datei ist um 98 Bytes kleiner geworden."));
        QCOMPARE(Ui(form).LogView->Buffer().Text(2), QStringLiteral("abc"));

        // Rewritten with more than was there: the bytes already read have changed.
        QCOMPARE(file.write("0123456789\n"), 11);
        QTRY_COMPARE(Ui(form).LogView->Buffer().RowCount(), 5);
        QCOMPARE(Ui(form).LogView->Buffer().Text(3),
                 QStringLiteral("WARNUNG: Die Datei wurde neu geschrieben; sie wird von vorn gelesen."));
        QCOMPARE(Ui(form).LogView->Buffer().Text(4), QStringLiteral("0123456789"));
    }

    void crashHookShowsTheErrorAndGoesOn()
    {
        auto* app = qobject_cast<TOrvelleApplication*>(QCoreApplication::instance());
        QVERIFY(app != nullptr);
        TMainForm form;
        Ui(form).AlwaysOnTopButton->setChecked(true);
        form.AlwaysOnTopButtonClick();
        app->OnCrash = [&form] { form.CrashReporterNotify(); };
        TestSupport::TDialogCatcher catcher;
        TThrower thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_COMPARE(catcher.Seen.size(), 1);
        app->OnCrash = nullptr;
        QCOMPARE(catcher.Seen[0].Icon, QMessageBox::Critical);
        QCOMPARE(catcher.Seen[0].Text, QStringLiteral("Ein unerwarteter Fehler ist aufgetreten."));
        QVERIFY(catcher.Seen[0].Informative.contains(QStringLiteral("broken handler")));
        QVERIFY(!Ui(form).AlwaysOnTopButton->isChecked());
        QVERIFY(!(form.windowFlags() & Qt::WindowStaysOnTopHint));
        // The program goes on: events are still handled.
        bool handled = false;
        QTimer::singleShot(0, [&handled] { handled = true; });
        QTRY_VERIFY(handled);
    }
};

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    qputenv("LANG", "de_DE.UTF-8");
    TOrvelleApplication app(argc, argv);
    InitializeTranslation(QStringLiteral(ORVELLE_L10N_LOCALE), TranslationLanguage());
    TranslateCrashReporterTexts(ExternalNames::CrashReporterDomain);
    TL10nTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_l10n.moc"
