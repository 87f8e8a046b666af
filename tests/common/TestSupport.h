#pragma once

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Shared helpers of the GUI tests.
namespace TestSupport {

// Chunks of numbered lines: "line 0\n", "line 1\n", ...
inline QByteArray NumberedLines(int first, int count, const char* prefix = "line ")
{
    QByteArray chunk;
    for (int i = first; i < first + count; ++i)
        chunk += prefix + QByteArray::number(i) + "\n";
    return chunk;
}

// Waits until a main window's rows are coloured and filtered (that runs in the background).
template <typename Form> bool WaitJudged(Form& form)
{
    return QTest::qWaitFor([&form] { return !form.Session().Judge().Busy(); }, 20'000);
}

// Types a filter text into a main window and waits until its result is applied (re-filtering
// runs in the background). The form type is a parameter so that tests without one need no app.
template <typename Form> bool SetFilter(Form& form, const QString& text)
{
    form.template findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->setText(text);
    return WaitJudged(form);
}

// Accepts every message box that comes up while it lives, remembering what it showed.
class TDialogCatcher final : public QObject
{
public:
    struct TSeen
    {
        QString Title, Text, Informative;
        QMessageBox::Icon Icon;
        int Buttons;
        QWidget* Parent;
    };

    TDialogCatcher()
    {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            Seen.append({box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                         int(box->buttons().size()), box->parentWidget()});
            box->done(0);
        });
        FTimer.start(5);
    }

    QList<TSeen> Seen;

private:
    QTimer FTimer;
};

// Files in a temporary folder, removed with it.
class TFiles final
{
public:
    QString Write(const QString& name, const QByteArray& content)
    {
        const QString path = FDir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        file.write(content);
        return path;
    }

    void Append(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        if (!file.open(QIODevice::Append)) qFatal("cannot append to %s", qPrintable(path));
        file.write(content);
    }

    QString Path(const QString& name) const { return FDir.filePath(name); }

private:
    QTemporaryDir FDir;
};

} // namespace TestSupport
