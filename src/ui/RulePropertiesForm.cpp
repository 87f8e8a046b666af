#include "ui/RulePropertiesForm.h"

#include "engine/Regex.h"
#include "support/SystemFont.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/FormPlacement.h"
#include "ui/FormValidator.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include <algorithm>

TRulePropertiesForm::TRulePropertiesForm(QWidget* owner) : QDialog(owner)
{
    BuildControls();

    QFont windowFont = font();
    ApplySystemFont(windowFont);
    setFont(windowFont);
    TranslateComponent(this);
    FitLabels();

    FValidator = std::make_unique<TFormValidator>();
    FValidator->AddCustomRule(RegexEdit, QString(),
                              [this](TFormValidator& validator, TValidationRule& rule,
                                     const QByteArray& text) { return CheckRegex(validator, rule, text); });
}

TRulePropertiesForm::~TRulePropertiesForm() = default;

namespace {

// The choice between colouring the whole line and the matched text sits below Inverse, and
// what comes after it is lower by its two rows.
constexpr int ChoiceTop = 66;
constexpr int ChoiceHeight = 52;
// The colour row, lowered by the choice.
constexpr int ColorTop = 77 + ChoiceHeight;
// Where the action check boxes start (below the colour panel), and what they add below it.
// The colour panel is 162 pixels high.
constexpr int ActionsTop = ColorTop + 162 + 6;
constexpr int ActionsHeight = 52;

} // namespace

void TRulePropertiesForm::BuildControls()
{
    setObjectName(QStringLiteral("RulePropertiesForm"));
    setWindowTitle(QStringLiteral("Rule Properties"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(398, 292 + ChoiceHeight + ActionsHeight);

    // Created in tab order: the pattern, Inverse, the choice of what to colour, the colours, the
    // actions, then Cancel before OK.
    RegexLabel = new QLabel(QStringLiteral("Regular Expression:"), this);
    RegexLabel->setObjectName(QStringLiteral("RegexLabel"));
    RegexLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    RegexLabel->setGeometry(10, 13, 112, 21);

    RegexEdit = new QLineEdit(this);
    RegexEdit->setObjectName(QStringLiteral("RegexEdit"));
    RegexEdit->setGeometry(128, 13, 259, 21);
    RegexLabel->setBuddy(RegexEdit);

    InverseCheckbox = new QCheckBox(QStringLiteral("Inverse"), this);
    InverseCheckbox->setObjectName(QStringLiteral("InverseCheckbox"));
    InverseCheckbox->setGeometry(128, 40, 137, 20);

    // The two are the dialog's only radio buttons, so they exclude each other by themselves.
    // As in the colour panel, Tab stops at the chosen one only, and the arrow keys choose.
    ColorWholeLineButton = new QRadioButton(QStringLiteral("Color Whole Line"), this);
    ColorWholeLineButton->setObjectName(QStringLiteral("ColorWholeLineButton"));
    ColorWholeLineButton->setGeometry(128, ChoiceTop, 259, 20);
    ColorMatchedTextOnlyButton = new QRadioButton(QStringLiteral("Color Matched Text Only"), this);
    ColorMatchedTextOnlyButton->setObjectName(QStringLiteral("ColorMatchedTextOnlyButton"));
    ColorMatchedTextOnlyButton->setGeometry(128, ChoiceTop + 26, 259, 20);
    connect(ColorWholeLineButton, &QRadioButton::toggled, this, [this](bool whole) {
        ColorWholeLineButton->setFocusPolicy(whole ? Qt::StrongFocus : Qt::ClickFocus);
        ColorMatchedTextOnlyButton->setFocusPolicy(whole ? Qt::ClickFocus : Qt::StrongFocus);
    });
    ColorWholeLineButton->setChecked(true);

    ColorLabel = new QLabel(QStringLiteral("Color:"), this);
    ColorLabel->setObjectName(QStringLiteral("ColorLabel"));
    ColorLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ColorLabel->setGeometry(60, ColorTop + 2, 62, 24);

    HighlightColorPicker = new THighlightColorPicker(StandardColors::RuleColors(), this);
    HighlightColorPicker->setObjectName(QStringLiteral("HighlightColorPicker"));
    HighlightColorPicker->move(128, ColorTop);
    ColorLabel->setBuddy(HighlightColorPicker);

    // The actions sit below the colours; the dialog is taller by their rows.
    AlertCheckbox = new QCheckBox(QStringLiteral("Alert"), this);
    AlertCheckbox->setObjectName(QStringLiteral("AlertCheckbox"));
    AlertCheckbox->setGeometry(128, ActionsTop, 137, 20);
    HideLineCheckbox = new QCheckBox(QStringLiteral("Hide Line"), this);
    HideLineCheckbox->setObjectName(QStringLiteral("HideLineCheckbox"));
    HideLineCheckbox->setGeometry(128, ActionsTop + 26, 137, 20);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    BottomPanel->setGeometry(0, 251 + ChoiceHeight + ActionsHeight, 398, 41);
    auto* separator = new QFrame(BottomPanel);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Raised);
    separator->setGeometry(0, 0, 398, 2);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), BottomPanel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(312, 8, 75, 25);
    CancelButton->setAutoDefault(false);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    OkButton = new QPushButton(QStringLiteral("OK"), BottomPanel);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setGeometry(231, 8, 75, 25);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &TRulePropertiesForm::AcceptIfValid);

    BalloonHint = new TBalloon(this);

    RegexEdit->setFocus(Qt::OtherFocusReason);
}

void TRulePropertiesForm::FitLabels()
{
    // The controls start at 128 pixels unless the labels, in this font and language, need more.
    constexpr int Left = 6;
    constexpr int Gap = 6;
    constexpr int Right = 387;
    const int labels = std::max(RegexLabel->sizeHint().width(), ColorLabel->sizeHint().width());
    const int column = std::max(128, Left + labels + Gap);
    RegexLabel->setGeometry(Left, 13, column - Gap - Left, 21);
    RegexEdit->setGeometry(column, 13, Right - column, 21);
    InverseCheckbox->setGeometry(column, 40, std::min(137, Right - column), 20);
    ColorWholeLineButton->setGeometry(column, ChoiceTop, Right - column, 20);
    ColorMatchedTextOnlyButton->setGeometry(column, ChoiceTop + 26, Right - column, 20);
    ColorLabel->setGeometry(Left, ColorTop + 2, column - Gap - Left, 24);
    HighlightColorPicker->move(column, ColorTop);
    AlertCheckbox->setGeometry(column, ActionsTop, std::min(137, Right - column), 20);
    HideLineCheckbox->setGeometry(column, ActionsTop + 26, std::min(137, Right - column), 20);
}

void TRulePropertiesForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Placed before the native window appears, so it never shows elsewhere first.
    if (!event->spontaneous()) CentreOnMainWindow();
}

void TRulePropertiesForm::CentreOnMainWindow()
{
    QWidget* main = parentWidget();
    if (main == nullptr) return;
    while (main->parentWidget() != nullptr)
        main = main->parentWidget();
    // The dialog has no frame before its first show: the main window's stands in for it.
    const QRect outer = main->frameGeometry();
    const QRect inner = main->geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    QRect framed(QPoint(), size().grownBy(frame));
    framed.moveCenter(outer.center());
    setGeometry(FormPlacement::OntoNearestScreen(framed.marginsRemoved(frame), frame));
}

TColor TRulePropertiesForm::RuleColor() const
{
    return HighlightColorPicker->SelectedColor();
}

void TRulePropertiesForm::SetRuleColor(const TColor color)
{
    HighlightColorPicker->SetSelectedColor(color);
}

bool TRulePropertiesForm::MatchedTextOnly() const
{
    return ColorMatchedTextOnlyButton->isChecked();
}

void TRulePropertiesForm::SetMatchedTextOnly(const bool matchedOnly)
{
    (matchedOnly ? ColorMatchedTextOnlyButton : ColorWholeLineButton)->setChecked(true);
}

bool TRulePropertiesForm::CheckRegex(TFormValidator&, TValidationRule& rule, const QByteArray& text)
{
    if (text.isEmpty()) {
        rule.SetErrorMessage(TranslateText(QStringLiteral("Please provide a regular expression")));
        return false;
    }
    TRegex regex;
    if (regex.Compile(text)) return true;
    // The engine's part of the message is its own English text and is not translated.
    const QString error = FormatText(QStringLiteral("TPerlRegEx.Compile() - Error in regex at offset %d: %s"),
                                     qlonglong(regex.ErrorOffset()), regex.ErrorText());
    rule.SetErrorMessage(
        FormatText(TranslateText(QStringLiteral("The regular expression is invalid: %s")), error));
    return false;
}

void TRulePropertiesForm::AcceptIfValid()
{
    if (FValidator->Validate()) {
        BalloonHint->hide();
        accept();
        return;
    }
    const TValidationRule* const failed = FValidator->FirstInvalidRule();
    if (failed == nullptr) return;
    BalloonHint->ShowAt(failed->Control(), TBalloon::TIcon::Error, TranslateText(QStringLiteral("Error")),
                        failed->DisplayMessage(), BalloonTimeout);
}
