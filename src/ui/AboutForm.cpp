/*
 * Builds the about box and the text it scrolls. The constructor creates the child widgets at fixed
 * positions, then FormCreate translates the captions, applies the system font and fills in the
 * version and credits. The credits pass from the compiled-in resource through CreditsText, which
 * inserts the library versions, to CreditsLines, which inserts the program's version and splits
 * the lines.
 */
#include "ui/AboutForm.h"

#include "support/SystemFont.h"
#include "support/Translation.h"
#include "support/Version.h"
#include "ui/ScrollingCredits.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>

// Has to stand before the include: it makes the header map pcre2_config to the 8-bit library's
// function.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void InitAboutResources()
{
    // Registers the resource explicitly, since a linker may drop the automatic registration when
    // it sits in a static library.
    Q_INIT_RESOURCE(about);
}

namespace {

constexpr int ClientWidth = 297;
constexpr int ClientHeight = 259;
constexpr int Margin = 10;
constexpr int BottomPanelHeight = 35;

// The PCRE2 library actually loaded, which may be newer than the headers.
QString Pcre2Version()
{
    char buffer[64] = {};
    // A failed query falls back to the version of the headers.
    if (pcre2_config(PCRE2_CONFIG_VERSION, buffer) <= 0)
        return QString::number(PCRE2_MAJOR) + u'.' + QString::number(PCRE2_MINOR);
    buffer[sizeof buffer - 1] = '\0';
    // "10.42 2022-12-11": the date is not part of the version.
    return QString::fromLatin1(buffer).section(u' ', 0, 0);
}

} // namespace

QString CreditsText()
{
    // Has to run before the resource path is opened.
    InitAboutResources();
    QFile file(QStringLiteral(":/about/credits.txt"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("%QT_VERSION%"), QString::fromLatin1(qVersion()));
    text.replace(QStringLiteral("%PCRE2_VERSION%"), Pcre2Version());
    return text;
}

QStringList CreditsLines(QString text, const QString& version)
{
    text.replace(QStringLiteral("%VERSION%"), version, Qt::CaseInsensitive);
    text.remove(u'\r');
    // Drops one final line break, so "a\nb\n" gives two lines; further blank lines at the end are
    // kept.
    if (text.endsWith(u'\n')) text.chop(1);
    return text.split(u'\n');
}

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);

    ScrollingCredits = new TScrollingCredits(this);
    ScrollingCredits->setObjectName(QStringLiteral("ScrollingCredits"));
    // The height of 259 - 35 - 10 = 214 ends the credits at 224, just where the bottom panel
    // begins.
    ScrollingCredits->setGeometry(Margin, Margin, ClientWidth - 2 * Margin,
                                  ClientHeight - BottomPanelHeight - Margin);
    ScrollingCredits->SetFontColor(Qt::black);
    ScrollingCredits->SetBackgroundColor(Qt::white);
    ScrollingCredits->SetBorderColor(Qt::black);
    ScrollingCredits->SetBorder(true);
    ScrollingCredits->SetInterval(50);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    BottomPanel->setGeometry(0, ClientHeight - BottomPanelHeight, ClientWidth, BottomPanelHeight);

    // A placeholder that FormCreate replaces with the version.
    VersionLabel = new QLabel(QStringLiteral("%DYNAMICTEXT%"), BottomPanel);
    VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
    VersionLabel->move(10, 10);

    OKButton = new QPushButton(QStringLiteral("OK"), BottomPanel);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(212, 3, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // Comes last because it uses the widgets created above.
    FormCreate();
}

void TAboutForm::FormCreate()
{
    // Runs before the version and credits are filled in, so those are not looked up as texts to
    // translate.
    TranslateComponent(this);

    QFont windowFont = font();
    ApplySystemFont(windowFont);
    setFont(windowFont);
    QFont creditsFont = ScrollingCredits->CreditsFont();
    ApplySystemFont(creditsFont); // the credits keep their own (black) colour
    ScrollingCredits->SetCreditsFont(creditsFont);

    const QString version = QString::fromLatin1(GetVersionString());
    ScrollingCredits->SetLines(CreditsLines(CreditsText(), version));
    VersionLabel->setText(version);
    // The label is in no layout, so it has to be resized by hand to the new text and font.
    VersionLabel->adjustSize();
    ScrollingCredits->SetAnimate(true);
}
