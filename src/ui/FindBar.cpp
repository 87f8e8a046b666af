/*
 * Turns edits, clicks and key presses in a row of controls into signals for a listener. A change
 * of the text or of the check box first clears the note and then emits PatternChanged, while Esc
 * and Enter arrive through an event filter installed on the controls. Results come back through
 * SetCount and SetNote, which write the two labels. The bar starts hidden and Open shows it; Esc
 * and the close button only emit Closed, so hiding the bar is left to whoever listens.
 */
#include "ui/FindBar.h"

#include "support/Translation.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace {

// There is no default branch, so compilers that check enum switches can point out a new note
// without a text. None leaves the switch and yields an empty string.
QString NoteText(TFindBar::TNote note)
{
    switch (note) {
    case TFindBar::TNote::None:
        break;
    case TFindBar::TNote::NotFound:
        return TranslateText(QStringLiteral("Not found"));
    case TFindBar::TNote::WrappedToTop:
        return TranslateText(QStringLiteral("Wrapped to the top"));
    case TFindBar::TNote::WrappedToBottom:
        return TranslateText(QStringLiteral("Wrapped to the bottom"));
    }
    return {};
}

// The button shows just an arrow, so the tool tip doubles as the name that screen readers get. The
// parent owns the button.
QToolButton* StepButton(QWidget* parent, const char* name, Qt::ArrowType arrow, const QString& toolTip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setArrowType(arrow);
    button->setFixedWidth(20);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

} // namespace

TFindBar::TFindBar(QWidget* parent)
    : QWidget(parent), FEdit(new QLineEdit(this)),
      FPrevious(StepButton(this, "FindPreviousButton", Qt::UpArrow,
                           TranslateText(QStringLiteral("Previous Match (Shift+Enter, Shift+F3)")))),
      FNext(StepButton(this, "FindNextButton", Qt::DownArrow,
                       TranslateText(QStringLiteral("Next Match (Enter, F3)")))),
      FMatchCase(new QCheckBox(this)), FCount(new QLabel(this)), FNote(new QLabel(this))
{
    setObjectName(QStringLiteral("FindBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    // The edit names itself: a label beside it would leave the longest note no room at the
    // window's default width.
    FEdit->setObjectName(QStringLiteral("FindEdit"));
    FEdit->setPlaceholderText(TranslateText(QStringLiteral("Find")));
    FEdit->setAccessibleName(TranslateText(QStringLiteral("Find")));
    FEdit->setClearButtonEnabled(true);
    FEdit->setMinimumWidth(80);
    FMatchCase->setObjectName(QStringLiteral("MatchCaseBox"));
    FMatchCase->setText(TranslateText(QStringLiteral("Match Case")));
    FCount->setObjectName(QStringLiteral("FindCountLabel"));
    FNote->setObjectName(QStringLiteral("FindNoteLabel"));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("CloseFindButton"));
    close->setAutoRaise(true);
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(TranslateText(QStringLiteral("Close (Esc)")));
    // Without focus this button never receives key presses, which is why it is missing from the
    // event filter list below.
    close->setFocusPolicy(Qt::NoFocus);
    close->setFixedWidth(20);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FPrevious);
    layout->addWidget(FNext);
    layout->addWidget(FMatchCase);
    layout->addWidget(FCount);
    layout->addWidget(FNote);
    layout->addStretch(0);
    layout->addWidget(close);
    ReserveNoteRoom();
    FNote->setVisible(false);
    // Esc closes the bar from whichever of its controls has the focus.
    for (QWidget* control : {static_cast<QWidget*>(FEdit), static_cast<QWidget*>(FPrevious),
                             static_cast<QWidget*>(FNext), static_cast<QWidget*>(FMatchCase)})
        control->installEventFilter(this);
    // The old note spoke of the previous pattern. It is cleared before the signal goes out, so a
    // note that a listener sets in response stays.
    connect(FEdit, &QLineEdit::textChanged, this, [this] {
        SetNote(TNote::None);
        Q_EMIT PatternChanged();
    });
    connect(FMatchCase, &QCheckBox::toggled, this, [this] {
        SetNote(TNote::None);
        Q_EMIT PatternChanged();
    });
    connect(FPrevious, &QToolButton::clicked, this, &TFindBar::FindPrevious);
    connect(FNext, &QToolButton::clicked, this, &TFindBar::FindNext);
    connect(close, &QToolButton::clicked, this, &TFindBar::Closed);
    setVisible(false);
}

QString TFindBar::Pattern() const
{
    return FEdit->text();
}

bool TFindBar::MatchCase() const
{
    return FMatchCase->isChecked();
}

// While the edit is empty both numbers are ignored and the label is blanked. Otherwise 3 and 17
// give "3 of 17". Comparing first spares the label an update when frequent calls bring the same
// numbers.
void TFindBar::SetCount(qsizetype number, qsizetype count)
{
    const QString text = FEdit->text().isEmpty()
                             ? QString()
                             : TranslateText(QStringLiteral("%1 of %2")).arg(number).arg(count);
    if (FCount->text() != text) FCount->setText(text);
}

void TFindBar::SetNote(TNote note)
{
    FNote->setText(NoteText(note));
    // Out of the layout while empty: the edit has the room until a step needs it.
    FNote->setVisible(note != TNote::None);
}

void TFindBar::Open()
{
    setVisible(true);
    FEdit->setFocus(Qt::ShortcutFocusReason);
    // With everything selected, the first typed character replaces the old pattern.
    FEdit->selectAll();
}

// Measures the translated texts in the label's own font, so the result holds only until the font
// or the language changes; changeEvent then calls this again. If the widest text takes 130 pixels
// and the margin is 0, the minimum becomes 132.
void TFindBar::ReserveNoteRoom()
{
    const QFontMetrics metrics(FNote->font());
    int width = 0;
    for (const TNote note : {TNote::NotFound, TNote::WrappedToTop, TNote::WrappedToBottom})
        width = std::max(width, metrics.horizontalAdvance(NoteText(note)));
    FNote->setMinimumWidth(width + 2 * FNote->margin() + 2);
}

void TFindBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) ReserveNoteRoom();
    QWidget::changeEvent(event);
}

// Returning true ends the event here, so the control never sees the key. Enter is taken from the
// edit alone; on the buttons and the check box it goes on to the base class.
bool TFindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            Q_EMIT Closed();
            return true;
        }
        // Key_Return is the main key, Key_Enter the one on the number pad.
        if (watched == FEdit && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (key->modifiers() & Qt::ShiftModifier)
                Q_EMIT FindPrevious();
            else
                Q_EMIT FindNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
