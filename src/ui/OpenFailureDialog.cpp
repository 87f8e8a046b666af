#include "ui/OpenFailureDialog.h"

#include "support/CodePage.h"
#include "support/TextFormat.h"
#include "support/Translation.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>

QString OpenFailureDialog::Text(const QByteArray& ansiPath, const QString& message, bool* elided)
{
    const QString path =
        QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(CodePage::FromAnsi(ansiPath)).absoluteFilePath()));
    QString shown = message;
    *elided = false;
    if (path.size() > PathChars && message.contains(path)) {
        // The middle goes: the start says where, the end which file.
        const qsizetype head = PathChars / 3;
        const qsizetype tail = PathChars - head - 1;
        shown.replace(path, path.left(head) + QChar(0x2026) + path.right(tail));
        *elided = true;
    }
    // A path too long for one line gets a zero-width space after each separator, so that it
    // wraps there and not inside a name; shorter ones stay plain text, as copied.
    if (path.size() > WrapChars) {
        shown.replace(u'/', QStringLiteral("/\u200B"));
        shown.replace(u'\\', QStringLiteral("\\\u200B"));
    }
    return FormatText(TranslateText(QStringLiteral("The following error occured: %s")), shown);
}

void OpenFailureDialog::Show(QWidget* parent, const QByteArray& ansiPath, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, TranslateText(QStringLiteral("Error")),
                    QStringLiteral("Failed to open file."), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("OpenFailureDialog"));
    bool elided = false;
    box.setInformativeText(Text(ansiPath, message, &elided));
    if (elided) box.setDetailedText(message);
    // Wide enough for a usual path on one or two lines.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(MinWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}
