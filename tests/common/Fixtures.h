#pragma once

#include "app/MainForm.h"
#include "common/MainFormUi.h"
#include "common/TestSupport.h"
#include "config/SettingsStore.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/LogView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <memory>
#include <optional>

// Fixtures of the tests that build the main window: a settings folder of their own and a
// window following a file.
namespace TestSupport {

// The settings root the program uses.
inline const QString SettingsRoot = QStringLiteral("Software\\Orvelle");

// A configuration folder of its own for as long as it lives: the settings store reads and
// writes there instead of the user's real one.
class TConfigHome final
{
public:
    TConfigHome() : FOld(qgetenv("XDG_CONFIG_HOME"))
    {
        if (!FDir.isValid())
            qFatal("no temporary folder for the settings: %s", qPrintable(FDir.errorString()));
        qputenv("XDG_CONFIG_HOME", FDir.path().toLocal8Bit());
    }
    ~TConfigHome() { qputenv("XDG_CONFIG_HOME", FOld); }
    TConfigHome(const TConfigHome&) = delete;
    TConfigHome& operator=(const TConfigHome&) = delete;

    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
};

// A configuration folder of its own for every test function and data row, for test objects
// whose windows must each start from an empty store: init() calls Begin(), cleanup() End().
class TConfigPerTest final
{
public:
    void Begin()
    {
        FHome.reset();
        FHome.emplace();
    }
    void End() { FHome.reset(); }

private:
    std::optional<TConfigHome> FHome;
};

// A configuration folder of its own, with the store's settings file at hand: written as
// text, and read back as text or as QSettings sees it.
struct TConfigFile
{
    TConfigHome Home;

    QString File() const { return TSettingsStore::IniFileFor(SettingsRoot); }
    void WriteIni(const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(File()).absolutePath());
        QFile file(File());
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(File()));
        file.write(text);
    }
    QByteArray Ini() const
    {
        QFile file(File());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QVariant Stored(const QString& key) const { return QSettings(File(), QSettings::IniFormat).value(key); }
    bool Has(const QString& key) const { return QSettings(File(), QSettings::IniFormat).contains(key); }
};

// The main window following an empty file, hidden until Show(). A file is open only while
// a reader exists, and an empty file's reader stays quiet, so the rows are the chunks a test
// feeds by hand. Without `openFile` the window starts on the chooser instead. The settings
// store is the one in force (see TConfigHome).
struct TOpenForm
{
    static inline const QString FileName = QStringLiteral("quiet.log");

    TFiles Files;
    std::unique_ptr<TMainForm> Form;

    explicit TOpenForm(bool openFile = true)
        : Form(std::make_unique<TMainForm>(openFile ? QStringList{Files.Write(FileName, {})} : QStringList{}))
    {
    }

    QString Path() const { return Files.Path(FileName); }
    TLogView& View() const { return *Ui(*Form).LogView; }
    TLogBuffer& Buffer() const { return View().Buffer(); }
    // Delivers a chunk as the reader would, and waits until its rows are coloured and filtered.
    void Feed(const QByteArray& chunk) const
    {
        TSessionFeed::Deliver(Form->Session(), chunk);
        if (!QTest::qWaitFor([this] { return !Form->Session().Judge().Busy(); }, 20'000))
            qFatal("rows not judged in time");
    }
    // Shows the window and waits until it is on screen.
    void Show() const
    {
        Form->show();
        if (!QTest::qWaitForWindowExposed(Form.get())) qFatal("main window not exposed");
    }
};

} // namespace TestSupport
