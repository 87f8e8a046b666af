#include "ui/FindBar.h"

#include "support/Translation.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

TFindBar::TFindBar(QWidget* parent)
    : QWidget(parent), FEdit(new QLineEdit(this)), FMatchCase(new QCheckBox(this)), FCount(new QLabel(this)),
      FNote(new QLabel(this))
{
    setObjectName(QStringLiteral("FindBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(6);
    auto* label = new QLabel(TranslateText(QStringLiteral("Find:")), this);
    label->setBuddy(FEdit);
    FEdit->setObjectName(QStringLiteral("FindEdit"));
    FEdit->setClearButtonEnabled(true);
    FEdit->setMinimumWidth(160);
    FEdit->installEventFilter(this);
    FMatchCase->setObjectName(QStringLiteral("MatchCaseBox"));
    FMatchCase->setText(TranslateText(QStringLiteral("Match Case")));
    FCount->setObjectName(QStringLiteral("FindCountLabel"));
    FNote->setObjectName(QStringLiteral("FindNoteLabel"));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("CloseFindButton"));
    close->setAutoRaise(true);
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(TranslateText(QStringLiteral("Close (Esc)")));
    close->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(label);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FMatchCase);
    layout->addWidget(FCount);
    layout->addWidget(FNote);
    layout->addStretch(1);
    layout->addWidget(close);
    connect(FEdit, &QLineEdit::textChanged, this, [this] {
        FNote->clear();
        Q_EMIT PatternChanged();
    });
    connect(FMatchCase, &QCheckBox::toggled, this, [this] {
        FNote->clear();
        Q_EMIT PatternChanged();
    });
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

void TFindBar::SetCount(qsizetype number, qsizetype count)
{
    const QString text = FEdit->text().isEmpty()
                             ? QString()
                             : TranslateText(QStringLiteral("%1 of %2")).arg(number).arg(count);
    if (FCount->text() != text) FCount->setText(text);
}

void TFindBar::SetNote(const QString& note)
{
    FNote->setText(note);
}

void TFindBar::Open()
{
    setVisible(true);
    FEdit->setFocus(Qt::ShortcutFocusReason);
    FEdit->selectAll();
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                Q_EMIT FindPrevious();
            else
                Q_EMIT FindNext();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Q_EMIT Closed();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
