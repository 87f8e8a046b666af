#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class TScrollingCredits;

// The credits compiled into the program, with the versions of the linked libraries filled in.
QString CreditsText();
// The lines of a credits text (CR LF or LF between them), every "%VERSION%" in any letter
// case replaced by `version`.
QStringList CreditsLines(QString text, const QString& version);

// The about box: the scrolling credits and the version. It is fixed in size, white, and
// centred on its owner (as Qt places a dialog); OK (the default button) and Esc close it.
class TAboutForm final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAboutForm)

public:
    explicit TAboutForm(QWidget* owner);

    TScrollingCredits* ScrollingCredits = nullptr;
    QWidget* BottomPanel = nullptr;
    QLabel* VersionLabel = nullptr;
    QPushButton* OKButton = nullptr;

private:
    void FormCreate();
};
