/*
 * Tests a form validator that checks text edits, colours the failing ones and moves the focus to a
 * failing one. A typical test builds a TFormWindow, fills its edits, registers them with a
 * TFormValidator, calls Validate() and then compares the result, the rule state, the palette and
 * the focus with what it expects. Slots ending in _data supply rows that the slot of the same name
 * fetches. Most tests leave the window hidden, and only those that look at the application's focus
 * show it and wait for it to become active. TCountingValidator swaps in rules that count look
 * changes, which the palette alone could not reveal.
 */
#include "support/CodePage.h"
#include "support/Errors.h"
#include "ui/FormValidator.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// Plain and Rich are scroll areas whose text is painted by a viewport, while Line paints itself.
// Painted() exists because of this difference, so tests that compare colours work for all three.
enum class TEditClass
{
    Line,
    Plain,
    Rich
};

// How a failing edit is prepared so that it can or cannot take the focus.
enum class TFocusState
{
    Focusable,
    Disabled,
    Hidden,
    NoFocus
};

// The expected colours are written out here and not read from the validator, so a changed colour
// there makes the look checks fail.
const QColor InvalidBackground(255, 0, 0);
const QColor InvalidText(255, 255, 255);

// Has no Q_OBJECT, so metaObject()->className() still reports QLineEdit although the C++ type
// differs. It checks that registration accepts a subclass and not just the exact class.
class TDerivedLineEdit final : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
};

// Turns a name from the registration rows into a widget owned by parent. An unlisted name gives
// nullptr, which registration() catches with QVERIFY, so a new row needs a matching line here.
QWidget* MakeControl(const QString& className, QWidget* parent)
{
    if (className == u"QLineEdit") return new QLineEdit(parent);
    if (className == u"QPlainTextEdit") return new QPlainTextEdit(parent);
    if (className == u"QTextEdit") return new QTextEdit(parent);
    if (className == u"QTextBrowser") return new QTextBrowser(parent);
    if (className == u"TDerivedLineEdit") return new TDerivedLineEdit(parent);
    if (className == u"QPushButton") return new QPushButton(parent);
    if (className == u"QLabel") return new QLabel(parent);
    return nullptr;
}

// Line leaves the switch and reaches the final return, so the function returns a widget on every
// path. The parent owns the result.
QWidget* MakeEdit(const TEditClass editClass, QWidget* parent)
{
    switch (editClass) {
    case TEditClass::Plain:
        return new QPlainTextEdit(parent);
    case TEditClass::Rich:
        return new QTextEdit(parent);
    case TEditClass::Line:
        break;
    }
    return new QLineEdit(parent);
}

// QPlainTextEdit and QTextEdit are not related by inheritance, so each needs its own cast.
// setPlainText() keeps a QTextEdit from reading the text as markup. A widget of another class is
// left unchanged.
void SetEditText(QWidget* edit, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(edit))
        line->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(edit))
        plain->setPlainText(text);
    else if (auto* rich = qobject_cast<QTextEdit*>(edit))
        rich->setPlainText(text);
}

// The widget whose background the user sees: the viewport of a multi-line edit.
const QWidget* Painted(const QWidget* edit)
{
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(edit)) return area->viewport();
    return edit;
}

// Both colours have to match, in the Active group only. A widget with just one of them does not
// count as invalid, so a half-applied look fails a test that expects the full one.
bool HasInvalidLook(const QWidget* edit)
{
    const QPalette& palette = Painted(edit)->palette();
    return palette.color(QPalette::Active, QPalette::Base) == InvalidBackground &&
           palette.color(QPalette::Active, QPalette::Text) == InvalidText;
}

// A window with a column of edits.
class TFormWindow
{
public:
    // Passing &Window to the layout installs it there and gives Window its ownership. This relies
    // on Window being declared before FLayout, since members are constructed in declaration order.
    TFormWindow() : FLayout(new QVBoxLayout(&Window)) {}

    // The edit is a child of Window and is destroyed with the form. Tests declare the form before
    // the validator, so at the end of a test the validator goes first, while the edits still
    // exist.
    QWidget* AddEdit(const TEditClass editClass = TEditClass::Line, const QString& text = {})
    {
        QWidget* const edit = MakeEdit(editClass, &Window);
        SetEditText(edit, text);
        FLayout->addWidget(edit);
        return edit;
    }

    // Returns false if the window does not become active in time, so callers wrap it in QVERIFY.
    // QApplication::focusWidget() is meaningful only once the window is active.
    bool ShowActive()
    {
        Window.show();
        return QTest::qWaitForWindowActive(&Window);
    }

    QWidget Window;

private:
    QVBoxLayout* FLayout;
};

// Counts how often the look is actually changed, whatever the palette ends up as.
class TCountingRule final : public TValidationRule
{
public:
    using TValidationRule::TValidationRule;
    int LookChanges = 0;

protected:
    // Counts first, then lets the base class change the palette. Without the base call the counts
    // would still be right, but the edit would never take the invalid look that the same test
    // checks.
    void UpdateLook(const bool invalid) override
    {
        ++LookChanges;
        TValidationRule::UpdateLook(invalid);
    }
};

// Replaces only the creation of rules, so AddRule() runs as in the base class but hands out
// TCountingRule objects.
class TCountingValidator final : public TFormValidator
{
protected:
    // Control and message are set before AdoptRule(), because the move leaves the local pointer
    // empty. The caller gets the reference that AdoptRule() returns.
    TValidationRule& CreateRule(QWidget* control, const QString& message) override
    {
        auto rule = std::make_unique<TCountingRule>(*this);
        rule->SetControl(control);
        rule->SetMessage(message);
        return AdoptRule(std::move(rule));
    }
};

// Runs before the window is shown. A child hidden explicitly stays hidden when its parent is shown
// later, so the Hidden state survives ShowActive().
void Prepare(QWidget* edit, const TFocusState state)
{
    switch (state) {
    case TFocusState::Disabled:
        edit->setEnabled(false);
        break;
    case TFocusState::Hidden:
        edit->hide();
        break;
    case TFocusState::NoFocus:
        edit->setFocusPolicy(Qt::NoFocus);
        break;
    case TFocusState::Focusable:
        break;
    }
}

} // namespace

// Lets addColumn() and QFETCH carry these enums. The macro specialises a Qt template and so has to
// stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(TEditClass)
Q_DECLARE_METATYPE(TFocusState)
Q_DECLARE_METATYPE(TValidationKind)

class TestValidator : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these private slots in the order declared. A slot ending in _data is not a test
    // itself but is called to fill the rows for its partner, so the two names must stay in step.
    void validateWithoutRules();
    void failingEditsTakeLookAndFocus_data();
    void failingEditsTakeLookAndFocus();
    void validLookRestoresRegistrationColours_data();
    void validLookRestoresRegistrationColours();
    void setInvalidChangesLookOnlyOnChange_data();
    void setInvalidChangesLookOnlyOnChange();
    void kinds_data();
    void kinds();
    void customCheckMessages_data();
    void customCheckMessages();
    void customCheckSeesAnsiTextAndItsRule();
    void errorMessageDescribesLastValidationOnly();
    void disabledRulePasses();
    void onValidateReportsEachRule();
    void exceptionInCheckEndsValidate_data();
    void exceptionInCheckEndsValidate();
    void lookupByControl();
    void registration_data();
    void registration();
    void validatorNeverOwnsControls();
};

// With no rules Validate() succeeds and changes nothing. The focus is put on the second edit, so a
// validator that wrongly moved it to the first one would be noticed.
void TestValidator::validateWithoutRules()
{
    TFormWindow form;
    QWidget* const edit = form.AddEdit();
    QWidget* const other = form.AddEdit();
    QVERIFY(form.ShowActive());
    other->setFocus();
    // Focus can arrive only after events are processed, so this retries for a while where a plain
    // QCOMPARE might run too early.
    QTRY_COMPARE(QApplication::focusWidget(), other);

    TFormValidator validator;
    QVERIFY(validator.Validate());
    QCOMPARE(QApplication::focusWidget(), other);
    QCOMPARE(validator.FirstInvalidRule(), nullptr);
    QVERIFY(!HasInvalidLook(edit));
}

void TestValidator::failingEditsTakeLookAndFocus_data()
{
    QTest::addColumn<TFocusState>("first");
    QTest::addColumn<TFocusState>("second");
    QTest::addColumn<bool>("shown");
    // Index of the edit that ends with the focus; 0 is the valid edit that had it before.
    QTest::addColumn<int>("focused");

    QTest::newRow("both focusable") << TFocusState::Focusable << TFocusState::Focusable << true << 1;
    // Before the window is shown isVisible() is false for its edits. Choosing the focus by
    // isVisible() alone would therefore find no candidate and leave the focus at 0, where this row
    // expects 1.
    QTest::newRow("window not shown yet") << TFocusState::Focusable << TFocusState::Focusable << false << 1;
    QTest::newRow("first disabled") << TFocusState::Disabled << TFocusState::Focusable << true << 2;
    QTest::newRow("first hidden") << TFocusState::Hidden << TFocusState::Focusable << true << 2;
    QTest::newRow("first takes no focus") << TFocusState::NoFocus << TFocusState::Focusable << true << 2;
    // Both failing edits refuse the focus, so it must stay on the valid edit. Validation still
    // fails and both edits still take the look.
    QTest::newRow("none focusable") << TFocusState::Disabled << TFocusState::NoFocus << true << 0;
}

// The first edit holds text and passes vkNotEmpty, while the other two are empty and fail. Both
// failures must be marked, so validation may not stop at the first one, and only the focus depends
// on the prepared states.
void TestValidator::failingEditsTakeLookAndFocus()
{
    QFETCH(const TFocusState, first);
    QFETCH(const TFocusState, second);
    QFETCH(const bool, shown);
    QFETCH(const int, focused);

    TFormWindow form;
    const QList<QWidget*> edits{form.AddEdit(TEditClass::Line, QStringLiteral("fine")), form.AddEdit(),
                                form.AddEdit()};
    Prepare(edits[1], first);
    Prepare(edits[2], second);
    // Works before the window is shown as well: Qt remembers the focus child of the window and
    // gives it the focus on activation.
    edits[0]->setFocus();
    if (shown) {
        QVERIFY(form.ShowActive());
        QTRY_COMPARE(QApplication::focusWidget(), edits[0]);
    }

    TFormValidator validator;
    QList<TValidationRule*> rules;
    for (QWidget* const edit : edits)
        rules << &validator.AddRule(edit, TValidationKind::vkNotEmpty);

    QVERIFY(!validator.Validate());
    QVERIFY(!HasInvalidLook(edits[0]));
    QVERIFY(HasInvalidLook(edits[1]));
    QVERIFY(HasInvalidLook(edits[2]));
    QVERIFY(!rules[0]->Invalid());
    QVERIFY(rules[1]->Invalid());
    QVERIFY(rules[2]->Invalid());
    // The first failure is reported even when another edit got the focus.
    QCOMPARE(validator.FirstInvalidRule(), rules[1]);
    // The window's own focus child is known even while the window is hidden, so this check covers
    // all rows. The application-wide check that follows needs an active window.
    QCOMPARE(form.Window.focusWidget(), edits[focused]);
    if (shown) QCOMPARE(QApplication::focusWidget(), edits[focused]);
}

void TestValidator::validLookRestoresRegistrationColours_data()
{
    QTest::addColumn<TEditClass>("editClass");
    QTest::addColumn<bool>("customPalette");

    QTest::newRow("line edit, style colours") << TEditClass::Line << false;
    QTest::newRow("line edit, own colours") << TEditClass::Line << true;
    QTest::newRow("plain text edit, own colours") << TEditClass::Plain << true;
    QTest::newRow("text edit, style colours") << TEditClass::Rich << false;
}

// Takes a copy of the painted palette, drives the edit to invalid and back, and compares the
// result with the copy. Reading the painted widget matters for multi-line edits, whose viewport
// shows the colours.
void TestValidator::validLookRestoresRegistrationColours()
{
    QFETCH(const TEditClass, editClass);
    QFETCH(const bool, customPalette);

    TFormWindow form;
    QWidget* const edit = form.AddEdit(editClass);
    if (customPalette) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, QColor(10, 20, 30));
        palette.setColor(QPalette::Text, QColor(200, 210, 220));
        // setColor() without a group fills all three groups, so this line makes Disabled differ:
        // its text is (90, 90, 90) against (200, 210, 220) in Active. Restoring one colour to all
        // groups would then fail the final loop.
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(90, 90, 90));
        edit->setPalette(palette);
    }
    // Must be a copy taken before validation. A reference would follow the widget's palette, and
    // the comparison would prove nothing.
    const QPalette registered = Painted(edit)->palette();

    TFormValidator validator;
    TValidationRule& rule = validator.AddRule(edit, TValidationKind::vkNotEmpty);
    // The rule must already know the normal colours right after registration, before the first
    // Validate() can change the palette.
    QCOMPARE(rule.NormalColor(), registered.color(QPalette::Active, QPalette::Base));
    QCOMPARE(rule.NormalFontColor(), registered.color(QPalette::Active, QPalette::Text));

    QVERIFY(!validator.Validate());
    QVERIFY(HasInvalidLook(edit));

    SetEditText(edit, QStringLiteral("corrected"));
    QVERIFY(validator.Validate());
    QVERIFY(!rule.Invalid());
    const QPalette restored = Painted(edit)->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(restored.color(group, QPalette::Base), registered.color(group, QPalette::Base));
        QCOMPARE(restored.color(group, QPalette::Text), registered.color(group, QPalette::Text));
    }
}

// Expected counts follow the changes of state, starting from valid. For true, false, false the
// count goes 1, 2, 2, because the last call changes nothing; a lone false leaves it at 0.
void TestValidator::setInvalidChangesLookOnlyOnChange_data()
{
    QTest::addColumn<QList<bool>>("calls");
    QTest::addColumn<int>("lookChanges");
    QTest::addColumn<bool>("invalidLook");

    QTest::newRow("true twice") << QList<bool>{true, true} << 1 << true;
    QTest::newRow("false on a valid rule") << QList<bool>{false} << 0 << false;
    QTest::newRow("true then false") << QList<bool>{true, false} << 2 << false;
    QTest::newRow("false twice after true") << QList<bool>{true, false, false} << 2 << false;
}

void TestValidator::setInvalidChangesLookOnlyOnChange()
{
    QFETCH(const QList<bool>, calls);
    QFETCH(const int, lookChanges);
    QFETCH(const bool, invalidLook);

    // Registered the way the main window registers its filter edit: no check, no message.
    TFormWindow form;
    QWidget* const edit = form.AddEdit();
    TCountingValidator validator;
    // static_cast does no check at run time. It is valid here because
    // TCountingValidator::CreateRule() builds a TCountingRule, and with a plain TFormValidator it
    // would be undefined behaviour.
    auto& rule = static_cast<TCountingRule&>(validator.AddRule(edit, TValidationKind::vkCustom));
    for (const bool value : calls)
        rule.SetInvalid(value);

    QCOMPARE(rule.LookChanges, lookChanges);
    // last() needs a non-empty list, so a new row must contain at least one call.
    QCOMPARE(rule.Invalid(), calls.last());
    QCOMPARE(HasInvalidLook(edit), invalidLook);
}

// The message column is compared only for rows expected to fail, so passing rows leave it empty.
// The same blank text fails vkNotBlank but passes vkNotEmpty, which is the difference between the
// two kinds.
void TestValidator::kinds_data()
{
    QTest::addColumn<TEditClass>("editClass");
    QTest::addColumn<TValidationKind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");

    const QString blank = QStringLiteral("  \t \t ");
    const QString notBlank = QStringLiteral("Please enter a non-whitepace value");
    const QString notEmpty = QStringLiteral("Please enter a value");

    QTest::newRow("not blank, spaces and tabs")
        << TEditClass::Line << TValidationKind::vkNotBlank << blank << false << notBlank;
    QTest::newRow("not empty, spaces and tabs")
        << TEditClass::Line << TValidationKind::vkNotEmpty << blank << true << QString();
    QTest::newRow("not empty, empty")
        << TEditClass::Line << TValidationKind::vkNotEmpty << QString() << false << notEmpty;
    QTest::newRow("not blank, padded word")
        << TEditClass::Line << TValidationKind::vkNotBlank << QStringLiteral(" \tx\t ") << true << QString();
    // Control characters count as blank along with spaces: U+0001, a space and U+001F together are
    // rejected. The next row makes sure that a letter outside ASCII is not treated the same way.
    QTest::newRow("not blank, control characters") << TEditClass::Line << TValidationKind::vkNotBlank
                                                   << QStringLiteral("\x01 \x1f") << false << notBlank;
    QTest::newRow("not blank, non-ASCII letter")
        << TEditClass::Line << TValidationKind::vkNotBlank << QStringLiteral(" \u00e9 ") << true << QString();
    QTest::newRow("not blank, empty lines")
        << TEditClass::Plain << TValidationKind::vkNotBlank << QStringLiteral("\n \n\t") << false << notBlank;
    QTest::newRow("not blank, word on a later line") << TEditClass::Rich << TValidationKind::vkNotBlank
                                                     << QStringLiteral("\n\n word") << true << QString();
    QTest::newRow("not empty, empty text edit")
        << TEditClass::Rich << TValidationKind::vkNotEmpty << QString() << false << notEmpty;
    QTest::newRow("not empty, plain text edit")
        << TEditClass::Plain << TValidationKind::vkNotEmpty << QStringLiteral("x") << true << QString();
    // Pins down that vkNumber turns away neither letters nor empty text. Making this kind check
    // its input would change the result of this row.
    QTest::newRow("number, letters") << TEditClass::Line << TValidationKind::vkNumber << QStringLiteral("abc")
                                     << true << QString();
    QTest::newRow("number, empty") << TEditClass::Line << TValidationKind::vkNumber << QString() << true
                                   << QString();
    // vkCustom registered through AddRule() has no callback to ask, so the rule passes even on
    // empty text.
    QTest::newRow("custom without callback")
        << TEditClass::Line << TValidationKind::vkCustom << QString() << true << QString();
}

// No message is given to AddRule(), so DisplayMessage() must return the default text of the kind.
// The window is never shown, and the look has to change all the same.
void TestValidator::kinds()
{
    QFETCH(const TEditClass, editClass);
    QFETCH(const TValidationKind, kind);
    QFETCH(const QString, text);
    QFETCH(const bool, valid);
    QFETCH(const QString, message);

    TFormWindow form;
    QWidget* const edit = form.AddEdit(editClass, text);
    TFormValidator validator;
    TValidationRule& rule = validator.AddRule(edit, kind);

    QCOMPARE(validator.Validate(), valid);
    QCOMPARE(rule.Invalid(), !valid);
    QCOMPARE(HasInvalidLook(edit), !valid);
    if (!valid) {
        QCOMPARE(validator.FirstInvalidRule(), &rule);
        QCOMPARE(rule.DisplayMessage(), message);
    }
}

// The rows fix the order of precedence: a message set by the check wins over the rule's own, and
// the default appears when both are empty. With "Fix the pattern" and "missing )" the second is
// shown.
void TestValidator::customCheckMessages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<QString>("shown");

    QTest::newRow("rule message") << QStringLiteral("Fix the pattern") << QString()
                                  << QStringLiteral("Fix the pattern");
    QTest::newRow("default message") << QString() << QString() << QStringLiteral("Please correct this field");
    QTest::newRow("error message over rule message")
        << QStringLiteral("Fix the pattern") << QStringLiteral("missing )") << QStringLiteral("missing )");
    // The error message is held as ANSI bytes, so this row checks that U+00AB survives the way
    // into the code page and back to the displayed text.
    QTest::newRow("non-ASCII error message")
        << QString() << QStringLiteral("Klammer \u00ab fehlt") << QStringLiteral("Klammer \u00ab fehlt");
}

void TestValidator::customCheckMessages()
{
    QFETCH(const QString, message);
    QFETCH(const QString, errorMessage);
    QFETCH(const QString, shown);

    TFormWindow form;
    QWidget* const edit = form.AddEdit(TEditClass::Line, QStringLiteral("(a"));
    TFormValidator validator;
    TValidationRule& rule = validator.AddCustomRule(
        edit, message, [&errorMessage](TFormValidator&, TValidationRule& failed, const QByteArray&) {
            // Setting the message only when the row has one leaves the other rows to show the
            // fallback.
            if (!errorMessage.isEmpty()) failed.SetErrorMessage(errorMessage);
            return false;
        });

    QVERIFY(!validator.Validate());
    QCOMPARE(validator.FirstInvalidRule(), &rule);
    QCOMPARE(rule.ErrorMessage(), CodePage::ToAnsi(errorMessage));
    QCOMPARE(rule.DisplayMessage(), shown);
}

// The callback stores what it was given and the test compares addresses, so it must receive the
// very validator and rule involved, not copies. The text must arrive as the bytes that
// CodePage::ToAnsi() yields.
void TestValidator::customCheckSeesAnsiTextAndItsRule()
{
    TFormWindow form;
    const QString text = QStringLiteral("Gr\u00fc\u00dfe (\\d+");
    QWidget* const edit = form.AddEdit(TEditClass::Line, text);
    TFormValidator validator;
    QByteArray seenText;
    TFormValidator* seenValidator = nullptr;
    TValidationRule* seenRule = nullptr;
    TValidationRule& rule = validator.AddCustomRule(
        edit, {}, [&](TFormValidator& checking, TValidationRule& checked, const QByteArray& ansiText) {
            seenValidator = &checking;
            seenRule = &checked;
            seenText = ansiText;
            return true;
        });

    QVERIFY(validator.Validate());
    QCOMPARE(seenValidator, &validator);
    QCOMPARE(seenRule, &rule);
    QCOMPARE(seenText, CodePage::ToAnsi(text));
}

// The first run fails and sets "bad"; the second passes without setting anything. The old message
// must be gone by then, so a rule has to drop it when validated again and not wait for the check
// to overwrite it.
void TestValidator::errorMessageDescribesLastValidationOnly()
{
    TFormWindow form;
    QWidget* const edit = form.AddEdit();
    TFormValidator validator;
    bool fail = true;
    TValidationRule& rule = validator.AddCustomRule(
        edit, {}, [&fail](TFormValidator&, TValidationRule& checked, const QByteArray&) {
            if (fail) checked.SetErrorMessage(u"bad");
            return !fail;
        });

    QVERIFY(!validator.Validate());
    QCOMPARE(rule.DisplayMessage(), QStringLiteral("bad"));
    fail = false;
    QVERIFY(validator.Validate());
    QVERIFY(rule.ErrorMessage().isEmpty());
    QCOMPARE(rule.DisplayMessage(), QStringLiteral("Please correct this field"));
    QCOMPARE(validator.FirstInvalidRule(), nullptr);
}

// Both rules fail once, are disabled and then must pass with their edits unchanged. The counter
// stays at 1, which shows that the callback of a disabled rule is not called at all.
void TestValidator::disabledRulePasses()
{
    TFormWindow form;
    QWidget* const empty = form.AddEdit();
    QWidget* const custom = form.AddEdit();
    TFormValidator validator;
    TValidationRule& notEmpty = validator.AddRule(empty, TValidationKind::vkNotEmpty);
    int checks = 0;
    TValidationRule& failing = validator.AddCustomRule(
        custom, {}, [&checks](TFormValidator&, TValidationRule& checked, const QByteArray&) {
            ++checks;
            checked.SetErrorMessage(u"always wrong");
            return false;
        });

    QVERIFY(!validator.Validate());
    QCOMPARE(checks, 1);

    // Disabling a failing rule also takes its invalid look off at the next run.
    notEmpty.SetEnabled(false);
    failing.SetEnabled(false);
    QVERIFY(validator.Validate());
    QCOMPARE(checks, 1);
    QCOMPARE(validator.FirstInvalidRule(), nullptr);
    QVERIFY(!HasInvalidLook(empty));
    QVERIFY(!HasInvalidLook(custom));
    QVERIFY(failing.ErrorMessage().isEmpty());
}

// The handler must hear of passing rules too, in the order of registration: first with true, then
// second with false.
void TestValidator::onValidateReportsEachRule()
{
    TFormWindow form;
    QWidget* const filled = form.AddEdit(TEditClass::Line, QStringLiteral("x"));
    QWidget* const empty = form.AddEdit();
    TFormValidator validator;
    TValidationRule& first = validator.AddRule(filled, TValidationKind::vkNotEmpty);
    TValidationRule& second = validator.AddRule(empty, TValidationKind::vkNotEmpty);
    QList<QPair<TValidationRule*, bool>> reports;
    validator.SetOnValidate([&](TFormValidator& reporting, TValidationRule& rule, const bool valid) {
        // On a mismatch QCOMPARE records the failure and returns from the lambda only, so the
        // report is not appended and Validate() carries on.
        QCOMPARE(&reporting, &validator);
        reports.append({&rule, valid});
    });

    QVERIFY(!validator.Validate());
    const QList<QPair<TValidationRule*, bool>> expected{{&first, true}, {&second, false}};
    QCOMPARE(reports, expected);
}

void TestValidator::exceptionInCheckEndsValidate_data()
{
    QTest::addColumn<int>("thrower");

    QTest::newRow("first rule throws") << 0;
    QTest::newRow("middle rule throws") << 1;
}

// An exception from a check must leave Validate() unchanged in type and message, and later rules
// must not run. Each check returns false when it does not throw, so a rule before the thrower
// counts as the first invalid one.
void TestValidator::exceptionInCheckEndsValidate()
{
    QFETCH(const int, thrower);

    TFormWindow form;
    TFormValidator validator;
    bool throwing = false;
    QList<int> calls(3, 0);
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value, since each callback must keep its own after the loop
        // variable is gone. The flag and the counters are captured by reference, so the callbacks
        // see the changes made between the two runs.
        validator.AddCustomRule(
            form.AddEdit(), {},
            [i, thrower, &throwing, &calls](TFormValidator&, TValidationRule&, const QByteArray&) {
                ++calls[i];
                if (throwing && i == thrower) throw EOrvelleError(QStringLiteral("check broke"));
                return false;
            });
    }
    // A first run leaves a FirstInvalidRule that the failed run must not keep.
    QVERIFY(!validator.Validate());
    QCOMPARE(validator.FirstInvalidRule(), &validator.Rules(0));

    throwing = true;
    // Clears the counts of the first run, so the final loop sees the throwing run alone.
    calls.fill(0);
    try {
        validator.Validate();
        QFAIL("Validate returned although a check threw");
    } catch (const EOrvelleError& error) {
        QCOMPARE(error.Message(), QStringLiteral("check broke"));
    }
    // If rule 0 throws, no rule has failed yet and the result must be null. If rule 1 throws, rule
    // 0 has already failed and stays reported.
    QCOMPARE(validator.FirstInvalidRule(), thrower == 0 ? nullptr : &validator.Rules(0));
    // Each check counts before it may throw, so the thrower is included: with thrower 1 the counts
    // are 1, 1, 0.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(calls[i], i <= thrower ? 1 : 0);
}

// One edit has two rules, at indices 0 and 1, and lookup must return the earlier. The next edit's
// rule is therefore at 2, and an edit without rules gives -1 or null.
void TestValidator::lookupByControl()
{
    TFormWindow form;
    QWidget* const twice = form.AddEdit();
    QWidget* const once = form.AddEdit();
    QWidget* const never = form.AddEdit();
    TFormValidator validator;
    TValidationRule& first = validator.AddRule(twice, TValidationKind::vkNotEmpty, QStringLiteral("one"));
    validator.AddRule(twice, TValidationKind::vkNotBlank, QStringLiteral("two"));
    TValidationRule& third = validator.AddRule(once, TValidationKind::vkCustom);

    QCOMPARE(validator.RuleCount(), 3);
    QCOMPARE(&validator.Rules(0), &first);
    QCOMPARE(&validator.Rules(2), &third);
    QCOMPARE(validator.IndexOfRule(twice), 0);
    QCOMPARE(validator.FindRule(twice), &first);
    QCOMPARE(validator.IndexOfRule(once), 2);
    QCOMPARE(validator.FindRule(once), &third);
    QCOMPARE(validator.IndexOfRule(never), -1);
    QCOMPARE(validator.FindRule(never), nullptr);
    QCOMPARE(validator.IndexOfRule(nullptr), -1);
    // With three rules 3 is the first index out of range, and access must throw instead of reading
    // past the end.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, validator.Rules(3));
}

// An empty error means that the class is accepted. The refusal text names the class, so the rows
// also check which name is reported.
void TestValidator::registration_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("error");

    QTest::newRow("push button") << QStringLiteral("QPushButton")
                                 << QStringLiteral("QPushButton is not supported by the Form Validator");
    QTest::newRow("label") << QStringLiteral("QLabel")
                           << QStringLiteral("QLabel is not supported by the Form Validator");
    QTest::newRow("line edit") << QStringLiteral("QLineEdit") << QString();
    QTest::newRow("plain text edit") << QStringLiteral("QPlainTextEdit") << QString();
    QTest::newRow("text edit") << QStringLiteral("QTextEdit") << QString();
    QTest::newRow("derived text edit") << QStringLiteral("QTextBrowser") << QString();
    QTest::newRow("derived line edit") << QStringLiteral("TDerivedLineEdit") << QString();
}

void TestValidator::registration()
{
    QFETCH(const QString, className);
    QFETCH(const QString, error);

    QWidget window;
    QWidget* const control = MakeControl(className, &window);
    QVERIFY(control);
    TFormValidator validator;
    const auto check = [](TFormValidator&, TValidationRule&, const QByteArray&) { return true; };

    if (error.isEmpty()) {
        validator.AddRule(control, TValidationKind::vkNotEmpty);
        // The same control may carry several rules, and both ways of registering must accept it,
        // hence the count of 2.
        validator.AddCustomRule(control, {}, check);
        QCOMPARE(validator.RuleCount(), 2);
        return;
    }
    // Turns the outcome of a registration into text. An accepted control yields "(accepted)",
    // which matches no expected error, so the failure output shows what happened. Exceptions of
    // other types pass through and fail the test.
    const auto refusal = [&](const auto& add) -> QString {
        try {
            add();
        } catch (const EOrvelleError& e) {
            return e.Message();
        }
        return QStringLiteral("(accepted)");
    };
    QCOMPARE(refusal([&] { validator.AddRule(control, TValidationKind::vkNotEmpty); }), error);
    QCOMPARE(refusal([&] { validator.AddCustomRule(control, {}, check); }), error);
    // A refused registration must leave nothing behind, neither a rule in the list nor an entry
    // that lookup can find.
    QCOMPARE(validator.RuleCount(), 0);
    QCOMPARE(validator.IndexOfRule(control), -1);
}

// QPointer turns null when its widget is destroyed, so checking it after ClearRules() and again
// after the validator's end shows whether either deleted the edit.
void TestValidator::validatorNeverOwnsControls()
{
    TFormWindow form;
    const QPointer<QWidget> kept = form.AddEdit();
    {
        TFormValidator validator;
        validator.AddRule(kept, TValidationKind::vkNotEmpty);
        QVERIFY(!validator.Validate());
        QVERIFY(validator.FirstInvalidRule());

        validator.ClearRules();
        QCOMPARE(validator.RuleCount(), 0);
        // FirstInvalidRule() was set by the failed run above and must be reset with the list, or
        // it would point to a rule that is gone.
        QCOMPARE(validator.FirstInvalidRule(), nullptr);
        QCOMPARE(validator.FindRule(kept), nullptr);
        QVERIFY(kept);

        // An edit destroyed before the validator leaves a rule that no longer touches it.
        auto gone = std::make_unique<QLineEdit>();
        TValidationRule& orphan = validator.AddRule(gone.get(), TValidationKind::vkNotEmpty);
        validator.AddRule(kept, TValidationKind::vkCustom);
        gone.reset();
        QCOMPARE(orphan.Control(), nullptr);
        // Switching both ways makes the rule try to apply and remove its look with no control to
        // work on. Neither call may touch the destroyed edit.
        orphan.SetInvalid(true);
        orphan.SetInvalid(false);
        validator.Validate();
        // The orphan keeps its place at index 0, so the rule for the surviving edit is found at 1.
        // Losing a control does not renumber the rules.
        QCOMPARE(validator.IndexOfRule(kept), 1);
    }
    QVERIFY(kept);
}

// Supplies main() with the application object that widgets need. The test class is defined in this
// .cpp with Q_OBJECT, so its moc output has to be included after it.
QTEST_MAIN(TestValidator)
#include "tst_validator.moc"
