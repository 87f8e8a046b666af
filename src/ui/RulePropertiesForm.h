#pragma once

#include "support/Colors.h"
#include "ui/Balloon.h"
#include "ui/HighlightColorPicker.h"

#include <QByteArray>
#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TFormValidator;
class TValidationRule;

// The modal dialog in which one colouring rule is written or changed: its pattern, its
// Inverse flag, whether it colours the whole line or only the matched text, its colour and
// what else a match does (alert, hide the line). The caller fills the controls, runs exec() and, on Accepted,
// reads them back; the dialog never touches a rule itself. "OK" closes it only while the
// pattern is non-empty and compiles; otherwise the edit is marked and a balloon says why.
// Cancel, Esc and the close button run no check.
class TRulePropertiesForm final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRulePropertiesForm)

public:
    // Kept above the owner's window while shown, and centred on the program's main window:
    // the window at the top of the owner's chain of parents (the rules window's owner).
    explicit TRulePropertiesForm(QWidget* owner);
    ~TRulePropertiesForm() override;

    QLabel* RegexLabel;
    QLineEdit* RegexEdit;
    QCheckBox* InverseCheckbox;
    QRadioButton* ColorWholeLineButton;
    QRadioButton* ColorMatchedTextOnlyButton;
    QLabel* ColorLabel;
    THighlightColorPicker* HighlightColorPicker;
    QCheckBox* AlertCheckbox;
    QCheckBox* HideLineCheckbox;
    QWidget* BottomPanel;
    QPushButton* CancelButton;
    QPushButton* OkButton;
    TBalloon* BalloonHint;

    // The panel's selected colour, clNone for "Don't Highlight".
    TColor RuleColor() const;
    void SetRuleColor(TColor color);
    // Whether "Color Matched Text Only" is chosen (a rule's Span); a new dialog colours the
    // whole line.
    bool MatchedTextOnly() const;
    void SetMatchedTextOnly(bool matchedOnly);

    // The pattern edit's check: refuses an empty text and a pattern that does not compile,
    // explaining why through the rule's error message. The text is in the ANSI code page.
    virtual bool CheckRegex(TFormValidator& validator, TValidationRule& rule, const QByteArray& text);

    TFormValidator& Validator() const { return *FValidator; }

    // What "OK" does: closes with Accepted when the pattern passes, else marks the edit,
    // focuses it and shows the balloon.
    void AcceptIfValid();

    static constexpr int BalloonTimeout = 5000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void CentreOnMainWindow();
    void FitLabels();

    std::unique_ptr<TFormValidator> FValidator;
};
