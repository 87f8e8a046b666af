#pragma once

#include <QByteArray>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A small input checker for a window: the window registers its edit boxes, and Validate
// runs every rule, marks each failing edit (red background, white text), restores the
// others and moves the focus to the first failing edit.

class TFormValidator;
class TValidationRule;

enum class TValidationKind : std::uint8_t
{
    vkCustom,
    vkNotEmpty,
    vkNotBlank,
    vkNumber
};

// Returns true when the text is valid; a failing check may explain itself through the
// rule's SetErrorMessage. The text is the edit's text in the ANSI code page.
using TValidationCheck =
    std::function<bool(TFormValidator& validator, TValidationRule& rule, const QByteArray& ansiText)>;

using TValidateEvent = std::function<void(TFormValidator& validator, TValidationRule& rule, bool valid)>;

namespace FormValidation {

inline constexpr QStringView SCustomMessage = u"Please correct this field";
inline constexpr QStringView SNotEmptyMessage = u"Please enter a value";
inline constexpr QStringView SNotBlankMessage = u"Please enter a non-whitepace value";
inline constexpr QStringView SNumberMessage = u"Please enter a number";

QStringView KindMessage(TValidationKind kind);

// Single-line and multi-line text edits, including classes derived from them.
bool IsEditControl(const QWidget* control);

} // namespace FormValidation

class TValidationRule
{
public:
    explicit TValidationRule(TFormValidator& validator);
    virtual ~TValidationRule();
    TValidationRule(const TValidationRule&) = delete;
    TValidationRule& operator=(const TValidationRule&) = delete;

    // One rule; empties ErrorMessage first. A disabled rule passes.
    virtual bool Validate();

    bool Invalid() const { return FInvalid; }
    // Changes the look only when the value changes.
    void SetInvalid(bool value);

    // ErrorMessage when a check set one, otherwise DefaultMessage.
    QString DisplayMessage() const;
    // Message, or the kind's default message when Message is empty.
    QString DefaultMessage() const;

    const TValidationCheck& Check() const { return FCheck; }
    void SetCheck(TValidationCheck check) { FCheck = std::move(check); }
    TValidationKind Kind() const { return FKind; }
    void SetKind(TValidationKind kind) { FKind = kind; }

    // Null once the control has been destroyed: the validator never owns its controls.
    QWidget* Control() const { return FControl.data(); }
    // Captures the control's current colours as the normal look.
    void SetControl(QWidget* control);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled) { FEnabled = enabled; }
    const QByteArray& ErrorMessage() const { return FErrorMessage; }
    void SetErrorMessage(QStringView message);
    const QColor& NormalColor() const { return FNormalColor; }
    void SetNormalColor(const QColor& color) { FNormalColor = color; }
    const QColor& NormalFontColor() const { return FNormalFontColor; }
    void SetNormalFontColor(const QColor& color) { FNormalFontColor = color; }
    const QString& Message() const { return FMessage; }
    void SetMessage(const QString& message) { FMessage = message; }
    TFormValidator& Validator() const { return FValidator; }

protected:
    virtual void UpdateLook(bool invalid);

private:
    TValidationCheck FCheck;
    TValidationKind FKind = TValidationKind::vkCustom;
    QPointer<QWidget> FControl;
    bool FEnabled = true;
    QByteArray FErrorMessage;
    QColor FNormalColor;
    QColor FNormalFontColor;
    bool FInvalid = false;
    QString FMessage;
    TFormValidator& FValidator;
};

class TFormValidator
{
public:
    TFormValidator();
    virtual ~TFormValidator();
    TFormValidator(const TFormValidator&) = delete;
    TFormValidator& operator=(const TFormValidator&) = delete;

    // Both throw EOrvelleError for a control that is not an edit box; no rule is created then.
    TValidationRule& AddRule(QWidget* control, TValidationKind kind, const QString& message = {});
    TValidationRule& AddCustomRule(QWidget* control, const QString& message, TValidationCheck check);

    int RuleCount() const { return static_cast<int>(FRules.size()); }
    // Throws std::out_of_range outside 0 .. RuleCount() - 1.
    TValidationRule& Rules(int index) const;
    int IndexOfRule(const QWidget* control) const;
    TValidationRule* FindRule(const QWidget* control) const;
    void ClearRules();

    // Runs every rule, even after a failure; true when all passed. An exception thrown by
    // a check ends the run.
    bool Validate();
    // The first failing rule of the last Validate, or null.
    TValidationRule* FirstInvalidRule() const { return FFirstInvalidRule; }

    void SetOnValidate(TValidateEvent handler) { FOnValidate = std::move(handler); }

    // The amber look and its tool tip for a pattern in `edit` that gave up on some line (`slow`:
    // by taking too long); a rule's invalid look stays until its text is fixed.
    void ShowPatternWarning(QWidget* edit, bool warning, bool slow) const;

    virtual void CheckControl(const QWidget* control) const;
    virtual bool CanFocusControl(const QWidget* control) const;
    virtual bool FocusControl(QWidget* control);

protected:
    virtual TValidationRule& CreateRule(QWidget* control, const QString& message);
    // Appends a rule made by an overridden CreateRule.
    TValidationRule& AdoptRule(std::unique_ptr<TValidationRule> rule);

private:
    std::vector<std::unique_ptr<TValidationRule>> FRules;
    TValidationRule* FFirstInvalidRule = nullptr;
    TValidateEvent FOnValidate;
};
