/*
 * Checks the text of edit widgets against a list of rules and shows the outcome by recolouring the
 * edits. TFormValidator owns the rules and walks them in the order they were added; a rule picks a
 * check function by its kind, hands it the text converted to ANSI, and reports pass or fail. The
 * validator then sets the rule's invalid state, which repaints the edit through UpdateLook, and
 * moves the focus once the walk is over. Normal colours are captured when a rule gets its control,
 * so that has to happen before the edit is marked. ShowPatternWarning paints on the same palette
 * and therefore asks the rule first.
 */
#include "ui/FormValidator.h"

#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/Translation.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// Tells "not an edit" (nullopt) from "an edit with no text" (an empty string); IsEditControl
// depends on that difference. A null control fails all three casts and gives nullopt.
std::optional<QString> EditText(const QWidget* control)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(control)) return line->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(control)) return plain->toPlainText();
    if (const auto* rich = qobject_cast<const QTextEdit*>(control)) return rich->toPlainText();
    return std::nullopt;
}

// Leading and trailing spaces and control characters (every byte up to the space) do not count.
bool IsBlank(const QByteArray& text)
{
    // True for empty text as well, so vkNotBlank rejects everything vkNotEmpty rejects. Without
    // the cast, bytes from 0x80 up would be negative where char is signed and accented letters
    // would count as blank.
    return std::all_of(text.cbegin(), text.cend(),
                       [](const char c) { return static_cast<unsigned char>(c) <= ' '; });
}

bool CheckNotEmpty(TFormValidator&, TValidationRule&, const QByteArray& text)
{
    return !text.isEmpty();
}

bool CheckNotBlank(TFormValidator&, TValidationRule&, const QByteArray& text)
{
    return !IsBlank(text);
}

} // namespace

namespace FormValidation {

// vkCustom leaves the switch and shares the final return with any value outside the enum, so a
// message always comes back.
QStringView KindMessage(const TValidationKind kind)
{
    switch (kind) {
    case TValidationKind::vkNotEmpty:
        return SNotEmptyMessage;
    case TValidationKind::vkNotBlank:
        return SNotBlankMessage;
    case TValidationKind::vkNumber:
        return SNumberMessage;
    case TValidationKind::vkCustom:
        break;
    }
    return SCustomMessage;
}

bool IsEditControl(const QWidget* control)
{
    return EditText(control).has_value();
}

} // namespace FormValidation

// --- TValidationRule ---------------------------------------------------------------------

TValidationRule::TValidationRule(TFormValidator& validator) : FValidator(validator) {}

TValidationRule::~TValidationRule() = default;

// Picks the check for the kind, reads the control's current text and runs the check. It leaves
// FInvalid and the colours alone; TFormValidator::Validate applies those from the result.
bool TValidationRule::Validate()
{
    // Cleared before the enabled test, so a rule disabled after a failure does not keep its old
    // explanation.
    FErrorMessage.clear();
    if (!FEnabled) return true;

    // A local copy, so a check that calls SetCheck on its own rule does not destroy the function
    // that is still running.
    TValidationCheck check;
    switch (FKind) {
    case TValidationKind::vkCustom:
        check = FCheck;
        break;
    case TValidationKind::vkNotEmpty:
        check = CheckNotEmpty;
        break;
    case TValidationKind::vkNotBlank:
        check = CheckNotBlank;
        break;
    case TValidationKind::vkNumber:
        // The kind only carries its message; nothing registers such a rule.
        break;
    }
    // Calling an empty std::function would throw, so a rule with nothing to run passes: vkCustom
    // before SetCheck, and vkNumber.
    if (!check) return true;

    // Once the control is destroyed, Control() is null and the check is given the conversion of an
    // empty string.
    const QByteArray text = CodePage::ToAnsi(EditText(Control()).value_or(QString()));
    return check(FValidator, *this, text);
}

void TValidationRule::SetInvalid(const bool value)
{
    // An unchanged state leaves the palette untouched. This also lets the amber of
    // ShowPatternWarning survive a passing Validate: the rule was not invalid before, so nothing
    // is repainted.
    if (FInvalid == value) return;
    FInvalid = value;
    UpdateLook(value);
}

QString TValidationRule::DisplayMessage() const
{
    if (!FErrorMessage.isEmpty()) return CodePage::FromAnsi(FErrorMessage);
    return DefaultMessage();
}

QString TValidationRule::DefaultMessage() const
{
    if (!FMessage.isEmpty()) return FMessage;
    return FormValidation::KindMessage(FKind).toString();
}

// Whatever Base and Text colours the control has at this moment are what UpdateLook later
// restores, so call it while the edit has its ordinary look. A null or unsupported control takes
// the application's palette instead and is not dereferenced.
void TValidationRule::SetControl(QWidget* control)
{
    FControl = control;
    const QPalette palette =
        FormValidation::IsEditControl(control) ? control->palette() : QApplication::palette();
    FNormalColor = palette.color(QPalette::Active, QPalette::Base);
    FNormalFontColor = palette.color(QPalette::Active, QPalette::Text);
}

void TValidationRule::SetErrorMessage(const QStringView message)
{
    FErrorMessage = CodePage::ToAnsi(message);
}

// Works on a copy of the control's palette and replaces only Base and Text, so its other colours
// are kept. Does nothing once the control has been destroyed.
void TValidationRule::UpdateLook(const bool invalid)
{
    QWidget* const control = Control();
    if (!FormValidation::IsEditControl(control)) return;

    const QColor background = invalid ? QColor(255, 0, 0) : FNormalColor;
    const QColor text = invalid ? QColor(255, 255, 255) : FNormalFontColor;
    QPalette palette = control->palette();
    // The disabled group keeps the style's greyed colours, so a disabled edit still looks disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, background);
        palette.setColor(group, QPalette::Text, text);
    }
    control->setPalette(palette);
}

// --- TFormValidator ----------------------------------------------------------------------

TFormValidator::TFormValidator() = default;

TFormValidator::~TFormValidator() = default;

TValidationRule& TFormValidator::AddRule(QWidget* control, const TValidationKind kind, const QString& message)
{
    // Comes first, so a rejected control throws before CreateRule has added anything to the list.
    CheckControl(control);
    TValidationRule& rule = CreateRule(control, message);
    rule.SetKind(kind);
    return rule;
}

TValidationRule& TFormValidator::AddCustomRule(QWidget* control, const QString& message,
                                               TValidationCheck check)
{
    CheckControl(control);
    TValidationRule& rule = CreateRule(control, message);
    rule.SetKind(TValidationKind::vkCustom);
    // The rule is already in the list here. Until this line it is a vkCustom rule without a check,
    // which passes.
    rule.SetCheck(std::move(check));
    return rule;
}

TValidationRule& TFormValidator::Rules(const int index) const
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= RuleCount())
        throw std::out_of_range("TFormValidator::Rules: index out of range");
    return *FRules[static_cast<std::size_t>(index)];
}

int TFormValidator::IndexOfRule(const QWidget* control) const
{
    // Rules whose control was destroyed report a null Control(), so a search for null would
    // otherwise match one of them.
    if (control == nullptr) return -1;
    // With several rules on one control, the one added first is found.
    const auto found = std::find_if(FRules.cbegin(), FRules.cend(),
                                    [control](const auto& rule) { return rule->Control() == control; });
    return found == FRules.cend() ? -1 : static_cast<int>(found - FRules.cbegin());
}

TValidationRule* TFormValidator::FindRule(const QWidget* control) const
{
    const int index = IndexOfRule(control);
    return index < 0 ? nullptr : FRules[static_cast<std::size_t>(index)].get();
}

void TFormValidator::ClearRules()
{
    // Points into FRules, so it is reset before the rules are deleted. References and pointers
    // handed out by AddRule, Rules or FindRule are invalid afterwards.
    FFirstInvalidRule = nullptr;
    FRules.clear();
}

// Runs the rules in order, reports each result to the handler, then updates the look. Checks and
// handlers may add rules, which are then run in the same pass, but must not call ClearRules:
// `rule` refers to an object the list owns.
bool TFormValidator::Validate()
{
    FFirstInvalidRule = nullptr;
    bool result = true;
    // A QPointer, because a later check or handler may destroy the widget; it then turns null and
    // the next failing edit can take its place.
    QPointer<QWidget> focusTarget;

    // By index: a check or handler may register further rules while the list is walked.
    for (std::size_t i = 0; i < FRules.size(); ++i) {
        TValidationRule& rule = *FRules[i];
        const bool valid = rule.Validate();
        // The handler runs before SetInvalid, so rule.Invalid() still gives the previous run's
        // state; the new result is the `valid` argument.
        if (FOnValidate) FOnValidate(*this, rule, valid);
        if (valid) {
            rule.SetInvalid(false);
            continue;
        }
        result = false;
        rule.SetInvalid(true);
        // The focus target and FFirstInvalidRule can differ. If the first failing edit is disabled
        // and the second is not, FFirstInvalidRule is the first rule while the focus goes to the
        // second edit.
        if (!focusTarget && CanFocusControl(rule.Control())) focusTarget = rule.Control();
        if (FFirstInvalidRule == nullptr) FFirstInvalidRule = &rule;
    }
    if (focusTarget) FocusControl(focusTarget);
    return result;
}

void TFormValidator::CheckControl(const QWidget* control) const
{
    if (FormValidation::IsEditControl(control)) return;
    // The class name is that of the actual object, so a check box yields "QCheckBox is not
    // supported by the Form Validator".
    const QString name = control == nullptr ? QStringLiteral("A null control")
                                            : QString::fromLatin1(control->metaObject()->className());
    throw EOrvelleError(name + QStringLiteral(" is not supported by the Form Validator"));
}

bool TFormValidator::CanFocusControl(const QWidget* control) const
{
    // A child of a window that is not shown yet counts as visible unless it was hidden itself.
    return control != nullptr && control->isEnabled() && control->focusPolicy() != Qt::NoFocus &&
           control->isVisibleTo(control->window());
}

// True means the focus was requested, not that it has arrived: in an inactive window Qt gives it
// to the control when the window becomes active.
bool TFormValidator::FocusControl(QWidget* control)
{
    if (control == nullptr) return false;
    control->setFocus(Qt::OtherFocusReason);
    return true;
}

// An override that needs its own rule class builds it here and passes it to AdoptRule. The rule is
// fully set up before it joins the list.
TValidationRule& TFormValidator::CreateRule(QWidget* control, const QString& message)
{
    auto rule = std::make_unique<TValidationRule>(*this);
    rule->SetControl(control);
    rule->SetMessage(message);
    return AdoptRule(std::move(rule));
}

// The list holds pointers, so growing it moves those and not the rules; references returned
// earlier stay valid.
TValidationRule& TFormValidator::AdoptRule(std::unique_ptr<TValidationRule> rule)
{
    FRules.push_back(std::move(rule));
    return *FRules.back();
}

// The tool tip is replaced in every case, even when the rule's red look is kept. An edit without a
// rule can be passed too.
void TFormValidator::ShowPatternWarning(QWidget* edit, bool warning, bool slow) const
{
    edit->setToolTip(
        !warning ? QString()
        : slow   ? TranslateText(QStringLiteral(
                       "This pattern takes too long on some lines; they are treated as not matching."))
                 : TranslateText(QStringLiteral(
                       "This pattern is too complex for some lines; they are treated as not matching.")));
    const TValidationRule* rule = FindRule(edit);
    if (rule != nullptr && rule->Invalid()) return; // the invalid look stays until the text is fixed
    if (rule == nullptr && !warning) {
        // With no rule there are no captured colours; an empty palette drops the edit's own
        // colours and it inherits them again.
        edit->setPalette(QPalette());
        return;
    }
    // Amber, not the invalid red: the pattern works, only not on every line.
    QPalette palette = edit->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // The rule is read only when `warning` is false, and the return above has already dealt
        // with a null rule in that case.
        palette.setColor(group, QPalette::Base, warning ? QColor(255, 214, 102) : rule->NormalColor());
        palette.setColor(group, QPalette::Text, warning ? QColor(0, 0, 0) : rule->NormalFontColor());
    }
    edit->setPalette(palette);
}
