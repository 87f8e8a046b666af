/*
 * Drives the rule dialog through Qt Test: its defaults, layout, tab order, colour panel, pattern
 * check, translation and error balloon. Most slots build a TDialogFixture, act on its form by key,
 * click or direct call, and compare the widgets' state afterwards; slots ending in _data supply
 * the rows that the slot of the same name fetches. Where a call blocks in a modal loop, the user's
 * actions are queued on a zero timer beforehand and run inside that loop. Windows are made afresh
 * in each test, but the translation is shared by the whole process, so the test that changes it
 * also puts it back.
 */
#include "support/Translation.h"
#include "ui/Balloon.h"
#include "ui/ColorConvert.h"
#include "ui/FormValidator.h"
#include "ui/MenuItems.h"
#include "ui/RulePropertiesForm.h"
#include "ui/StandardColors.h"

#include <QAccessible>
#include <QCheckBox>
#include <QColorDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// The English text for an empty pattern, expected both in the balloon and in its accessible
// description. It holds as long as no translation is active.
const QString EmptyMessage = QStringLiteral("Please provide a regular expression");

// Builds the whole text expected in the balloon for a pattern the engine rejects. The engine's
// wording is part of the comparison, so a regex library that phrases its errors differently makes
// these rows fail.
QString InvalidMessage(int offset, const QString& engineText)
{
    // The two arg() calls fill the lowest-numbered marker left, so the offset has to come first.
    // With 1 and "missing closing parenthesis" the text ends in "at offset 1: missing closing
    // parenthesis".
    return QStringLiteral(
               "The regular expression is invalid: TPerlRegEx.Compile() - Error in regex at offset %1: %2")
        .arg(offset)
        .arg(engineText);
}

// A dialog over a shown owner window, as the rules window opens it.
struct TDialogFixture
{
    // The form is a child of Owner, so Owner's destructor deletes it. Nothing else may delete
    // Form, and the pointer is good for as long as the fixture lives.
    QWidget Owner;
    TRulePropertiesForm* Form;

    // Places and shows the owner before the form is made, because the form is later expected to be
    // centred on it. The form itself stays hidden until Show() or exec(), so tests that look at
    // plain state can skip showing it.
    TDialogFixture()
    {
        Owner.setGeometry(100, 100, 600, 400);
        Owner.show();
        Form = new TRulePropertiesForm(&Owner);
    }

    // Shows the dialog without a nested event loop and waits until it has the focus.
    void Show()
    {
        Form->show();
        // Focus checks and simulated keys depend on the window being active, hence the wait. A
        // failed QVERIFY returns from this helper alone: the failure is recorded, yet the calling
        // test carries on with its next line.
        QVERIFY(QTest::qWaitForWindowActive(Form));
    }

    bool EditLooksInvalid() const
    {
        // Reads the colours from the palette instead of grabbing pixels. Both roles have to match,
        // white text on a red base, so a half-applied or half-restored look counts as not invalid.
        const QPalette palette = Form->RegexEdit->palette();
        return palette.color(QPalette::Base) == QColor(255, 0, 0) &&
               palette.color(QPalette::Text) == QColor(255, 255, 255);
    }

    // Labels are shown whole, beside (not under) the controls they name.
    bool LabelsFit() const
    {
        // A label fails if it is narrower than its size hint, which would cut the text, or if its
        // right edge reaches the column where the edit begins. Running this in German as well
        // catches captions that outgrow the space left for them.
        for (const QLabel* label : {Form->RegexLabel, Form->ColorLabel})
            if (label->width() < label->sizeHint().width() ||
                label->geometry().right() >= Form->RegexEdit->x())
                return false;
        // The picker and the edit have to share a left edge, and the edit has to end inside the
        // dialog's width of 398, the same number newRuleDefaults checks.
        return Form->HighlightColorPicker->x() == Form->RegexEdit->x() &&
               Form->RegexEdit->geometry().right() < 398;
    }

    // Which buttons of the colour panel are pressed.
    QStringList PressedButtons() const
    {
        // Collects the pressed buttons in a fixed order: none, then the indices of the colours,
        // then other. Returning a list rather than the first hit lets a comparison with a single
        // entry also prove that no second button stayed pressed. For clRed the result is {"16"}.
        const THighlightColorPicker* picker = Form->HighlightColorPicker;
        QStringList pressed;
        if (picker->NoneButton()->isChecked()) pressed << QStringLiteral("none");
        for (int i = 0; i < picker->ColorButtonCount(); ++i)
            if (picker->ColorButton(i)->isChecked()) pressed << QString::number(i);
        if (picker->OtherButton()->isChecked()) pressed << QStringLiteral("other");
        return pressed;
    }
};

// Answers the next colour dialog with `answer` (accept) or an invalid colour (cancel).
void AnswerColorDialog(const QColor& answer)
{
    // Must be called before the click that opens the colour dialog. That click does not return
    // until the dialog closes, and the zero timer fires in the dialog's own event loop. The colour
    // is captured by value because this function has long returned by then.
    QTimer::singleShot(0, [answer] {
        // At this moment the colour dialog should be the active modal widget. If some other widget
        // is, the cast gives null and the check fails here instead of crashing below.
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        if (answer.isValid()) {
            dialog->setCurrentColor(answer);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
}

} // namespace

// The private slots are the test cases; Qt Test finds them through the meta-object and runs them
// in the order they are declared. A new case has to be a slot in this section, and its _data
// partner must carry the same name plus the suffix.
class TRuleDialogTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newRuleDefaults()
    {
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        QCOMPARE(form->windowTitle(), QStringLiteral("Rule Properties"));
        // Taller than a colour-only dialog by the two rows of what to colour below Inverse and
        // the two action rows below the colours.
        QCOMPARE(form->size(), QSize(398, 396));
        // Equal minimum and maximum sizes mean the user cannot resize the dialog, which is why the
        // positions below can be compared with fixed numbers.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QCOMPARE(form->RegexLabel->text(), QStringLiteral("Regular Expression:"));
        QCOMPARE(form->InverseCheckbox->text(), QStringLiteral("Inverse"));
        QCOMPARE(form->ColorLabel->text(), QStringLiteral("Color:"));
        QCOMPARE(form->AlertCheckbox->text(), QStringLiteral("Alert"));
        QCOMPARE(form->HideLineCheckbox->text(), QStringLiteral("Hide Line"));
        QCOMPARE(form->ColorWholeLineButton->text(), QStringLiteral("Color Whole Line"));
        QCOMPARE(form->ColorMatchedTextOnlyButton->text(), QStringLiteral("Color Matched Text Only"));
        // The choice lies below Inverse, in its column, and above the colours, shown whole.
        for (const QWidget* choice : {form->ColorWholeLineButton, form->ColorMatchedTextOnlyButton}) {
            QCOMPARE(choice->x(), form->InverseCheckbox->x());
            QVERIFY(choice->width() >= choice->sizeHint().width());
        }
        QVERIFY(form->ColorWholeLineButton->geometry().top() > form->InverseCheckbox->geometry().bottom());
        QVERIFY(form->ColorMatchedTextOnlyButton->geometry().top() >
                form->ColorWholeLineButton->geometry().bottom());
        QVERIFY(form->HighlightColorPicker->geometry().top() >
                form->ColorMatchedTextOnlyButton->geometry().bottom());
        // The actions below the colour panel, in its column.
        QCOMPARE(form->HighlightColorPicker->pos().y(), 129);
        QVERIFY(form->AlertCheckbox->geometry().top() > form->HighlightColorPicker->geometry().bottom());
        QVERIFY(form->HideLineCheckbox->geometry().top() > form->AlertCheckbox->geometry().bottom());
        QVERIFY(form->HideLineCheckbox->geometry().bottom() < form->BottomPanel->geometry().top());
        QCOMPARE(form->AlertCheckbox->x(), form->HighlightColorPicker->x());
        // The panel spans the full width and ends flush with the bottom edge: 355 + 41 = 396, the
        // dialog's height. A change of that height has to move this rectangle too.
        QCOMPARE(form->BottomPanel->geometry(), QRect(0, 355, 398, 41));
        QCOMPARE(form->CancelButton->text(), QStringLiteral("Cancel"));
        QCOMPARE(form->OkButton->text(), QStringLiteral("OK"));
        // As the default button, OK is pressed by Enter in the edit, which
        // fixedPatternClosesWithOk relies on.
        QVERIFY(form->OkButton->isDefault());
        QVERIFY(fixture.LabelsFit());
        // The system's user-interface font, passed on to the controls.
        const QFont systemFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        QCOMPARE(form->font().family(), systemFont.family());
        QCOMPARE(form->RegexEdit->font().pointSizeF(), systemFont.pointSizeF());
        QCOMPARE(form->HighlightColorPicker->NoneButton()->text(), QStringLiteral("Don't Highlight"));
        QCOMPARE(form->HighlightColorPicker->OtherButton()->text(), QStringLiteral("Other Colors..."));

        // The stored colour and the pressed button are checked separately, since one could be
        // right while the other is not.
        QCOMPARE(form->RuleColor(), Colors::clNone);
        QCOMPARE(fixture.PressedButtons(), QStringList{QStringLiteral("none")});
        QVERIFY(form->RegexEdit->text().isEmpty());
        QVERIFY(!form->InverseCheckbox->isChecked());
        QVERIFY(!form->AlertCheckbox->isChecked());
        QVERIFY(!form->HideLineCheckbox->isChecked());
        QVERIFY(form->ColorWholeLineButton->isChecked());
        QVERIFY(!form->MatchedTextOnly());

        // Everything above can be read from a hidden form; the focus, the centring and the tab
        // order need it shown and active.
        fixture.Show();
        QCOMPARE(QApplication::focusWidget(), form->RegexEdit);
        // Centred on the owner.
        QVERIFY((form->frameGeometry().center() - fixture.Owner.frameGeometry().center()).manhattanLength() <=
                2);

        // Tab walks the pattern, Inverse, the chosen way to colour, the colour panel, the
        // actions, then Cancel before OK.
        const QList<QWidget*> order{form->InverseCheckbox,
                                    form->ColorWholeLineButton,
                                    form->HighlightColorPicker->NoneButton(),
                                    form->AlertCheckbox,
                                    form->HideLineCheckbox,
                                    form->CancelButton,
                                    form->OkButton,
                                    form->RegexEdit};
        // Each Tab goes to whichever widget has the focus, so the test stops at the first wrong
        // step. The walk starts in the edit and the list ends with it, which proves the chain
        // closes. The second radio button is absent because the pair is a single tab stop.
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // The rules window opens the dialog, which comes up over the middle of the main window
    // that owns the rules window, wherever the rules window is.
    void centredOnTheMainWindow()
    {
        // These three windows live on the stack although each of the later two has a parent.
        // Declared in this order they are destroyed from the form back to main, so no parent ever
        // tries to delete a child that is a local variable.
        QWidget main;
        main.setGeometry(100, 100, 700, 500);
        main.show();
        QWidget rules(&main, Qt::Tool);
        // Puts the rules window to the right of the main window, which spans 100 to 799. Their
        // centres lie near (899, 169) and (449, 349), so a dialog centred on its direct parent
        // would miss by far more than the tolerance.
        rules.setGeometry(820, 60, 160, 220);
        rules.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rules));
        TRulePropertiesForm form(&rules);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.parentWidget(), &rules); // kept above the rules window
        // manhattanLength() adds the distances on both axes. A limit of 2 leaves one pixel each
        // for the rounding that comes with halving odd sizes.
        QVERIFY2((form.frameGeometry().center() - main.frameGeometry().center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("dialog at %1,%2")
                                .arg(form.frameGeometry().center().x())
                                .arg(form.frameGeometry().center().y())));
    }

    // Each palette holds the colours and names its own window was designed with, row by
    // row: the rule dialog's panel in web notation (red first), the log view's highlight
    // palette as TColor values (blue first). They differ in Aqua, Gray 40% and Sky Blue, and
    // in how six names are spelt.
    void palettesHoldTheirOwnColours_data()
    {
        QTest::addColumn<bool>("ruleDialog");
        // Each string is one row of eight entries separated by a comma and a space. Neighbouring
        // literals without a comma between them are joined by the compiler, so a long row may be
        // split anywhere, while the comma outside the quotes starts the next row.
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("rule dialog")
            << true
            << QStringList{
                   "Black #000000, Brown #993300, Olive Green #333300, Dark Green #003300, Dark Teal "
                   "#003366, "
                   "Dark Blue #000080, Indigo #333399, Gray 80% #333333",
                   "Dark Red #800000, Orange #FF6600, Dark Yellow #808000, Green #008000, Teal #008080, "
                   "Blue #0000FF, Blue Gray #666699, Gray 50% #808080",
                   "Red #FF0000, Light Orange #FF9900, Lime #99CC00, Sea Green #339966, Aqua #339999, "
                   "Light Blue #3366FF, Violet #800080, Gray 40% #999999",
                   "Pink #FF00FF, Gold #FFCC00, Yellow #FFFF00, Bright Green #00FF00, Turquoise #00FFFF, "
                   "Sky Blue #A6CAF0, Plum #993366, Gray 25% #C0C0C0",
                   "Rose #FF99CC, Tan #FFCC99, Light Yellow #FFFF99, Light Green #CCFFCC, Light Turquoise "
                   "#CCFFFF, "
                   "Pale Blue #99CCFF, Lavender #CC99FF, White #FFFFFF"};
        // The same kind of list with the bytes the other way round: Brown is 0x003399 here and
        // #993300 above. Copying a value from one list to the other means swapping its first and
        // last pair of digits.
        QTest::newRow("log view")
            << false
            << QStringList{
                   "Black 0x000000, Brown 0x003399, Olive Green 0x003333, Dark Green 0x003300, Dark Teal "
                   "0x663300, "
                   "Dark blue 0x800000, Indigo 0x993333, Gray-80% 0x333333",
                   "Dark Red 0x000080, Orange 0x0066FF, Dark Yellow 0x008080, Green 0x008000, Teal 0x808000, "
                   "Blue 0xFF0000, Blue-Gray 0x996666, Gray-50% 0x808080",
                   "Red 0x0000FF, Light Orange 0x0099FF, Lime 0x00CC99, Sea Green 0x669933, Aqua 0xCCCC33, "
                   "Light Blue 0xFF6633, Violet 0x800080, Gray-40% 0x969696",
                   "Pink 0xFF00FF, Gold 0x00CCFF, Yellow 0x00FFFF, Bright Green 0x00FF00, Turquoise "
                   "0xFFFF00, "
                   "Sky Blue 0xFFCC00, Plum 0x663399, Gray-25% 0xC0C0C0",
                   "Rose 0xCC99FF, Tan 0x99CCFF, Light Yellow 0x99FFFF, Light Green 0xCCFFCC, "
                   "Light Turquoise 0xFFFFCC, Pale Blue 0xFFCC99, Lavender 0xFF99CC, White 0xFFFFFF"};
    }

    // Turns the rows into two parallel lists of names and colours, then compares them index by
    // index with the palette under test. Order therefore matters as much as content.
    void palettesHoldTheirOwnColours()
    {
        QFETCH(bool, ruleDialog);
        QFETCH(QStringList, rows);
        QStringList names;
        QList<TColor> colors;
        for (const QString& row : rows) {
            const QStringList entries = row.split(QStringLiteral(", "));
            QCOMPARE(entries.size(), 8);
            for (const QString& entry : entries) {
                // Names contain spaces themselves, so the cut is made at the last one: "Gray 80%
                // #333333" gives the name "Gray 80%" and the value "#333333".
                const qsizetype space = entry.lastIndexOf(u' ');
                const QString value = entry.mid(space + 1);
                bool ok = false;
                TColor color = 0;
                if (value.startsWith(u'#')) {
                    const uint rgb = value.mid(1).toUInt(&ok, 16);
                    // Splits red-first digits into channels: A6CAF0 gives 0xA6, 0xCA and 0xF0. The
                    // top channel needs no mask because six hex digits leave nothing above it.
                    color = Colors::FromRgb(int(rgb >> 16), int(rgb >> 8) & 0xFF, int(rgb & 0xFF));
                } else {
                    // Skips the "0x" and takes the number as it is, since these entries are
                    // already in TColor's byte order.
                    color = TColor(value.mid(2).toUInt(&ok, 16));
                }
                // Names the entry that could not be parsed, so a typing slip in the table is not
                // mistaken for a wrong palette.
                QVERIFY2(ok, qPrintable(entry));
                names.append(entry.left(space));
                colors.append(color);
            }
        }
        // Five rows of eight. Checking this first keeps the indexing up to 39 below within both
        // lists.
        QCOMPARE(colors.size(), 40);

        if (ruleDialog) {
            TDialogFixture fixture;
            const THighlightColorPicker* picker = fixture.Form->HighlightColorPicker;
            QCOMPARE(picker->ColorButtonCount(), 40);
            for (int i = 0; i < 40; ++i) {
                // ColorButton() is used elsewhere as a plain button; the cast is needed to reach
                // Color(). It is unchecked, so it relies on the panel filling these places with
                // TColorButton objects.
                const auto* button = static_cast<const TColorButton*>(picker->ColorButton(i));
                QCOMPARE(button->Color(), colors[i]);
                QCOMPARE(button->toolTip(), names[i]);
                QCOMPARE(button->accessibleName(), names[i]);
            }
            // Eight to a row.
            QCOMPARE(picker->ColorButton(8)->x(), picker->ColorButton(0)->x());
            // Button 7 ends the first row and button 8 starts the second, so 8 must share its
            // column with 0 and lie lower than 7.
            QVERIFY(picker->ColorButton(8)->y() > picker->ColorButton(7)->y());
            QVERIFY(picker->ColorButton(1)->x() > picker->ColorButton(0)->x());
        } else {
            QCOMPARE(TColorPaletteItem::Columns, 8);
            const auto& palette = TColorPaletteItem::Palette();
            QCOMPARE(int(palette.size()), 40);
            for (int i = 0; i < 40; ++i) {
                QCOMPARE(palette[std::size_t(i)].Color, colors[i]);
                QCOMPARE(QString::fromLatin1(palette[std::size_t(i)].Name), names[i]);
            }
        }
    }

    // Pairs a pattern with the balloon text it should cause. Offsets point to where the engine
    // gave up: "(" fails after its one byte, at 1, while "é[a" fails at its end, 2 + 1 + 1 = 4.
    void okButton_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("message"); // empty: accepted

        QTest::newRow("empty") << QString() << EmptyMessage;
        QTest::newRow("open parenthesis")
            << QStringLiteral("(") << InvalidMessage(1, QStringLiteral("missing closing parenthesis"));
        QTest::newRow("nothing to repeat")
            << QStringLiteral("*x")
            << InvalidMessage(0, QStringLiteral("quantifier does not follow a repeatable item"));
        // The offset counts the pattern's bytes, not its characters: "é" is two bytes.
        QTest::newRow("offset in bytes")
            << QStringLiteral("é[a")
            << InvalidMessage(4, QStringLiteral("missing terminating ] for character class"));
        // Blanks are a valid expression that matches spaces. This row fixes that the empty check
        // does not trim the text first.
        QTest::newRow("only spaces") << QStringLiteral("   ") << QString();
        QTest::newRow("plain") << QStringLiteral("error|warn(ing)?") << QString();
        QTest::newRow("non-ASCII") << QStringLiteral("Größe \\d+") << QString();
    }

    void okButton()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, message);
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        fixture.Show();
        form->RegexEdit->setText(pattern);
        // Moves the focus off the edit, so that finding it there again after the click shows that
        // the refusal brought it back.
        form->InverseCheckbox->setFocus();

        QTest::mouseClick(form->OkButton, Qt::LeftButton);

        if (message.isEmpty()) {
            QCOMPARE(form->result(), int(QDialog::Accepted));
            QVERIFY(!form->isVisible());
            QVERIFY(!form->BalloonHint->isVisible());
            QVERIFY(!fixture.EditLooksInvalid());
            return;
        }
        QVERIFY(form->isVisible());
        // Rejected is also the result of a dialog that has not finished yet, so this line proves
        // just that nothing was accepted. That the dialog is still open follows from the
        // visibility check before it.
        QCOMPARE(form->result(), int(QDialog::Rejected));
        QVERIFY(fixture.EditLooksInvalid());
        QCOMPARE(QApplication::focusWidget(), form->RegexEdit);

        const TBalloon* balloon = form->BalloonHint;
        QVERIFY(balloon->isVisible());
        QCOMPARE(balloon->Control(), form->RegexEdit);
        QCOMPARE(balloon->Title(), QStringLiteral("Error"));
        QCOMPARE(balloon->Text(), message);
        QCOMPARE(balloon->Icon(), TBalloon::TIcon::Error);
        QCOMPARE(balloon->Timeout(), 5000);
        // The balloon is a window of its own, yet the dialog has to stay the active one, or the
        // user could not go on typing.
        QVERIFY(QApplication::activeWindow() == form);
    }

    // Fixing the pattern after a refusal closes the dialog from exec() and restores the edit's look.
    void fixedPatternClosesWithOk()
    {
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        // A copy taken before the first refusal, to compare with once the pattern has been
        // accepted.
        const QPalette normal = form->RegexEdit->palette();
        // The lambda notes what it saw in these flags and the checks follow after exec(). A
        // failing QVERIFY inside the lambda would return from the lambda alone and leave the
        // dialog open, with exec() never coming back.
        bool stayedRed = false;
        bool stayedOpen = false;
        // Queued before exec() and run in its event loop. The steps depend on each other: "(" is
        // refused, "a)" completes it to "(a)", and the last click closes the dialog, which lets
        // exec() return.
        QTimer::singleShot(0, form, [&] {
            QTest::keyClicks(form->RegexEdit, QStringLiteral("("));
            QTest::keyClick(form->RegexEdit, Qt::Key_Return); // Enter presses OK
            stayedOpen = form->isVisible() && form->BalloonHint->isVisible();
            // Typing hides the balloon and reaches the edit; the edit stays red until the next OK.
            QTest::keyClicks(form->RegexEdit, QStringLiteral("a)"));
            stayedRed = fixture.EditLooksInvalid() && !form->BalloonHint->isVisible();
            QTest::mouseClick(form->OkButton, Qt::LeftButton);
        });
        QCOMPARE(form->exec(), int(QDialog::Accepted));
        QVERIFY(stayedOpen);
        QVERIFY(stayedRed);
        QCOMPARE(form->RegexEdit->text(), QStringLiteral("(a)"));
        QCOMPARE(form->RegexEdit->palette().color(QPalette::Base), normal.color(QPalette::Base));
        QCOMPARE(form->RegexEdit->palette().color(QPalette::Text), normal.color(QPalette::Text));
    }

    void cancelRunsNoCheck_data()
    {
        // The number selects the branch in the slot below; any value other than 0 or 1 ends in
        // form->close().
        QTest::addColumn<int>("way");
        QTest::newRow("Cancel button") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("close button") << 2;
    }

    void cancelRunsNoCheck()
    {
        QFETCH(int, way);
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        // A colour other than the default, so the last check can tell that cancelling leaves the
        // form's colour as it was.
        form->SetRuleColor(Colors::clRed);
        QTimer::singleShot(0, form, [&] {
            // An unfinished pattern on purpose: had any of the three ways run the check, the edit
            // would be red and the balloon up.
            QTest::keyClicks(form->RegexEdit, QStringLiteral("(("));
            if (way == 0)
                QTest::mouseClick(form->CancelButton, Qt::LeftButton);
            else if (way == 1)
                QTest::keyClick(form->RegexEdit, Qt::Key_Escape);
            else
                form->close();
        });
        QCOMPARE(form->exec(), int(QDialog::Rejected));
        QVERIFY(!form->BalloonHint->isVisible());
        QVERIFY(!fixture.EditLooksInvalid());
        // Asks the validator itself as well, because a rule could be marked invalid without the
        // edit showing it.
        QVERIFY(!form->Validator().FindRule(form->RegexEdit)->Invalid());
        QCOMPARE(form->RuleColor(), Colors::clRed);
    }

    void ruleColor_data()
    {
        QTest::addColumn<TColor>("color");
        QTest::addColumn<QStringList>("pressed");
        QTest::newRow("none") << Colors::clNone << QStringList{QStringLiteral("none")};
        QTest::newRow("black, first standard") << TColor(0x000000) << QStringList{QStringLiteral("0")};
        // The expected number is row times eight plus column, counted from zero. Red opens the
        // third row, 2 * 8 + 0 = 16; Sky Blue is the sixth entry of the fourth, 3 * 8 + 5 = 29;
        // White closes the fifth, 4 * 8 + 7 = 39.
        QTest::newRow("red") << Colors::clRed << QStringList{QStringLiteral("16")};
        QTest::newRow("white, last standard") << Colors::clWhite << QStringList{QStringLiteral("39")};
        // The three colours in which this panel differs from the log view's palette.
        QTest::newRow("aqua") << Colors::FromRgb(0x33, 0x99, 0x99) << QStringList{QStringLiteral("20")};
        QTest::newRow("gray 40%") << Colors::FromRgb(0x99, 0x99, 0x99) << QStringList{QStringLiteral("23")};
        QTest::newRow("sky blue") << Colors::FromRgb(0xA6, 0xCA, 0xF0) << QStringList{QStringLiteral("29")};
        // 0xCCCC33 is an entry of the other palette but not of this panel, so it has to be treated
        // as a free colour instead of being matched to the panel's own Aqua.
        QTest::newRow("the log view's aqua") << TColor(0xCCCC33) << QStringList{QStringLiteral("other")};
        QTest::newRow("another colour")
            << Colors::FromRgb(0x12, 0x34, 0x56) << QStringList{QStringLiteral("other")};
        QTest::newRow("system colour") << Colors::clWindowText << QStringList{QStringLiteral("other")};
    }

    void ruleColor()
    {
        QFETCH(TColor, color);
        QFETCH(QStringList, pressed);
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        // From another selection, so that every button has to change.
        form->SetRuleColor(Colors::FromRgb(1, 2, 3));
        form->SetRuleColor(color);
        // The colour must come back exactly as given, even when it fits no button. A system colour
        // therefore has to stay that value and not turn into the RGB it stands for at the moment.
        QCOMPARE(form->RuleColor(), color);
        QCOMPARE(fixture.PressedButtons(), pressed);
        if (pressed == QStringList{QStringLiteral("other")})
            QCOMPARE(form->HighlightColorPicker->OtherColor(), color);
    }

    void clickingSelects()
    {
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        THighlightColorPicker* picker = form->HighlightColorPicker;
        fixture.Show();

        // Index 26 is row 3, column 2, which is Yellow. The expected colour is read from
        // StandardColors, so this test checks the link between button and table and leaves the
        // values to palettesHoldTheirOwnColours.
        QTest::mouseClick(picker->ColorButton(26), Qt::LeftButton);
        QCOMPARE(form->RuleColor(), StandardColors::RuleColors()[26].Color);
        // A second click on the pressed colour keeps it.
        QTest::mouseClick(picker->ColorButton(26), Qt::LeftButton);
        QCOMPARE(fixture.PressedButtons(), QStringList{QStringLiteral("26")});

        AnswerColorDialog(QColor(0x12, 0x34, 0x56));
        // Blocks until the queued answer has closed the colour dialog; the lines after it already
        // see the outcome.
        QTest::mouseClick(picker->OtherButton(), Qt::LeftButton);
        QCOMPARE(form->RuleColor(), Colors::FromRgb(0x12, 0x34, 0x56));
        QCOMPARE(fixture.PressedButtons(), QStringList{QStringLiteral("other")});
        QCOMPARE(picker->OtherColor(), Colors::FromRgb(0x12, 0x34, 0x56));

        // Cancelling the colour dialog keeps the selection and the pressed button.
        QTest::mouseClick(picker->ColorButton(3), Qt::LeftButton);
        AnswerColorDialog(QColor());
        QTest::mouseClick(picker->OtherButton(), Qt::LeftButton);
        QCOMPARE(form->RuleColor(), StandardColors::RuleColors()[3].Color);
        QCOMPARE(fixture.PressedButtons(), QStringList{QStringLiteral("3")});

        QTest::mouseClick(picker->NoneButton(), Qt::LeftButton);
        QCOMPARE(form->RuleColor(), Colors::clNone);
        QCOMPARE(fixture.PressedButtons(), QStringList{QStringLiteral("none")});
    }

    // Arrow keys move within the panel, Space presses, Tab enters at the pressed button.
    void keyboardSelects()
    {
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        THighlightColorPicker* picker = form->HighlightColorPicker;
        fixture.Show();
        // Index 9 lies in the second row and second column. Down adds a row and gives 17, Right
        // gives 18, and Space then selects 18.
        form->SetRuleColor(StandardColors::RuleColors()[9].Color);
        form->ColorWholeLineButton->setFocus();
        QTest::keyClick(form->ColorWholeLineButton, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), picker->ColorButton(9));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), picker->ColorButton(17));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), picker->ColorButton(18));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(form->RuleColor(), StandardColors::RuleColors()[18].Color);
        // Counted in rows, the presses lead from 18 to 26, to 34 and to the Other button. The
        // fourth has nowhere further to go and must leave the focus there.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), picker->OtherButton());
        // Six presses are exactly what the way back takes: five rows of colours, then the button
        // above them.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), picker->NoneButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(form->RuleColor(), Colors::clNone);
    }

    // The caller's choice is shown; Tab enters the pair at the chosen button, an arrow key
    // chooses the other, and Tab goes on to the colours without stopping at the other one.
    void whatToColor_data()
    {
        QTest::addColumn<bool>("given");
        QTest::addColumn<Qt::Key>("arrow");
        // The arrow has to point from the chosen button to the other one. Whole line is the upper
        // of the two, so it goes with Down, and matched text goes with Up.
        QTest::newRow("whole line, then Down") << false << Qt::Key_Down;
        QTest::newRow("matched text, then Up") << true << Qt::Key_Up;
    }

    void whatToColor()
    {
        QFETCH(bool, given);
        QFETCH(Qt::Key, arrow);
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        // Set twice, so that the second call has to undo the first.
        form->SetMatchedTextOnly(!given);
        form->SetMatchedTextOnly(given);
        QCOMPARE(form->MatchedTextOnly(), given);
        QCOMPARE(form->ColorMatchedTextOnlyButton->isChecked(), given);
        QCOMPARE(form->ColorWholeLineButton->isChecked(), !given);
        QRadioButton* const chosen = given ? form->ColorMatchedTextOnlyButton : form->ColorWholeLineButton;
        QRadioButton* const other = given ? form->ColorWholeLineButton : form->ColorMatchedTextOnlyButton;

        fixture.Show();
        // Starts one stop before the pair, so a single Tab shows which of the two buttons lets the
        // focus in.
        form->InverseCheckbox->setFocus();
        QTest::keyClick(form->InverseCheckbox, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), chosen);
        // In a group of radio buttons an arrow key moves the focus and the choice together, hence
        // the two checks that follow.
        QTest::keyClick(chosen, arrow);
        QCOMPARE(QApplication::focusWidget(), other);
        QCOMPARE(form->MatchedTextOnly(), !given);
        QTest::keyClick(other, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->HighlightColorPicker->NoneButton());
    }

    // Templates are translated first and then filled; the engine's text stays English.
    void translatedTexts()
    {
        // Has to come before the fixture, so that the form is built with German captions.
        InitializeTranslation(QStringLiteral(ORVELLE_RULEDIALOG_LOCALE), QStringLiteral("de_DE"));
        // Runs on every way out, including the early return of a failed comparison. Without it,
        // later tests that expect English, such as balloonIsAnAccessibleAlert, would fail along
        // with this one. Being declared before the fixture, it acts after the form is gone.
        const auto restore = qScopeGuard([] { InitializeTranslation(QString(), QString()); });
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        QCOMPARE(form->windowTitle(), QStringLiteral("Regeleigenschaften"));
        QCOMPARE(form->RegexLabel->text(), QStringLiteral("Regulärer Ausdruck:"));
        QCOMPARE(form->InverseCheckbox->text(), QStringLiteral("Umkehren"));
        QCOMPARE(form->CancelButton->text(), QStringLiteral("Abbrechen"));
        QCOMPARE(form->HighlightColorPicker->NoneButton()->text(), QStringLiteral("Nicht hervorheben"));
        QCOMPARE(form->HighlightColorPicker->ColorButton(29)->toolTip(), QStringLiteral("Himmelblau"));
        QCOMPARE(form->HighlightColorPicker->ColorButton(29)->accessibleName(), QStringLiteral("Himmelblau"));
        QCOMPARE(form->OkButton->text(), QStringLiteral("OK"));
        QVERIFY(fixture.LabelsFit());

        fixture.Show();
        form->AcceptIfValid();
        QCOMPARE(form->BalloonHint->Title(), QStringLiteral("Fehler"));
        QCOMPARE(form->BalloonHint->Text(), QStringLiteral("Bitte einen regulären Ausdruck angeben"));
        // The pattern "a(" is two bytes and breaks off at its end, which gives the offset 2 in the
        // text below.
        form->RegexEdit->setText(QStringLiteral("a("));
        form->AcceptIfValid();
        QCOMPARE(
            form->BalloonHint->Text(),
            QStringLiteral("Der reguläre Ausdruck ist ungültig: TPerlRegEx.Compile() - Error in regex at "
                           "offset 2: missing closing parenthesis"));
    }

    void balloonHides_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("key") << 0;
        QTest::newRow("click") << 1;
        QTest::newRow("time") << 2;
        QTest::newRow("window moves") << 3;
        QTest::newRow("window closes") << 4;
    }

    void balloonHides()
    {
        QFETCH(int, how);
        TDialogFixture fixture;
        TRulePropertiesForm* form = fixture.Form;
        fixture.Show();
        TBalloon* balloon = form->BalloonHint;
        // The time case gets 20 ms. The others get a minute, far longer than QTRY_VERIFY waits by
        // default, so a balloon that disappears there cannot have simply run out.
        balloon->ShowAt(form->RegexEdit, TBalloon::TIcon::Error, QStringLiteral("Error"),
                        QStringLiteral("text"), how == 2 ? 20 : 60000);
        QVERIFY(balloon->isVisible());
        // It never takes the focus from the edit.
        QCOMPARE(QApplication::focusWidget(), form->RegexEdit);
        QVERIFY(QApplication::activeWindow() == form);

        switch (how) {
        case 0:
            QTest::keyClick(form->RegexEdit, Qt::Key_X);
            QCOMPARE(form->RegexEdit->text(), QStringLiteral("x")); // the key still reaches the edit
            break;
        case 1:
            // Clicks near the left edge, where the box itself is drawn, instead of the middle of
            // the widget. The click has two effects to show: it hides the balloon and it still
            // ticks the checkbox.
            QTest::mouseClick(form->InverseCheckbox, Qt::LeftButton, {},
                              QPoint(8, form->InverseCheckbox->height() / 2));
            QVERIFY(form->InverseCheckbox->isChecked());
            break;
        case 2:
            QTRY_VERIFY(!balloon->isVisible());
            break;
        case 3:
            form->move(form->pos() + QPoint(10, 10));
            // Polls because the window system may report the move a little later.
            QTRY_VERIFY(!balloon->isVisible());
            break;
        case 4:
            form->reject();
            break;
        }
        // For the key, the click and the closing dialog there was no waiting, so the balloon must
        // be gone by the time the triggering call returns.
        QVERIFY(!balloon->isVisible());
    }

    // Wherever the control sits, the balloon stays on its screen and its tail touches the control.
    void balloonStaysOnScreen_data()
    {
        QTest::addColumn<QPoint>("corner"); // 0 = left/top, 1 = right/bottom edge of the screen
        QTest::newRow("top left") << QPoint(0, 0);
        QTest::newRow("top right") << QPoint(1, 0);
        QTest::newRow("bottom left") << QPoint(0, 1);
        QTest::newRow("bottom right") << QPoint(1, 1);
    }

    void balloonStaysOnScreen()
    {
        QFETCH(QPoint, corner);
        QWidget window;
        auto* edit = new QLineEdit(&window);
        edit->setGeometry(0, 0, 200, 22);
        window.resize(200, 22);
        const QRect screen = QApplication::primaryScreen()->availableGeometry();
        // QRect::right() is the last pixel inside, left + width - 1, hence the + 1. On a screen
        // 1920 wide starting at 0 this gives 1919 + 1 - 200 = 1720, so the window covers 1720 to
        // 1919 and touches the edge.
        window.move(corner.x() ? screen.right() + 1 - 200 : screen.left(),
                    corner.y() ? screen.bottom() + 1 - 22 : screen.top());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Declared after its parent window and so destroyed before it, as a child on the stack has
        // to be.
        TBalloon balloon(&window);
        balloon.ShowAt(edit, TBalloon::TIcon::Warning, QStringLiteral("A title"),
                       QStringLiteral("A longer text that has to wrap because it goes on and on and on, "
                                      "past the width of any sensible balloon."),
                       60000);
        QVERIFY(screen.contains(balloon.geometry()));
        // At the top edge there is no room above the edit, so the balloon goes below with its tail
        // pointing up; at the bottom edge it is the other way round.
        QCOMPARE(balloon.PointsUp(), corner.y() == 0);
        // The edit's rectangle in screen coordinates, the system the balloon's geometry and tip
        // point use as a window of its own.
        const QRect target(edit->mapToGlobal(QPoint(0, 0)), edit->size());
        QVERIFY(target.left() <= balloon.TipPoint().x() && balloon.TipPoint().x() <= target.right());
        // The balloon may point at the edit but must not cover it, since the user needs to see the
        // text being corrected.
        QVERIFY(!balloon.geometry().intersects(target));
    }

    // What a screen reader is given: an alert with the title as name and the message as description.
    // (The offscreen platform has no accessibility bridge, so the Alert event itself cannot be seen here.)
    void balloonIsAnAccessibleAlert()
    {
        TDialogFixture fixture;
        fixture.Show();
        // The pattern is still empty, so this refusal is what puts the title and the message into
        // the balloon.
        fixture.Form->AcceptIfValid();
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(fixture.Form->BalloonHint);
        QVERIFY(alert != nullptr);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), QStringLiteral("Error"));
        QCOMPARE(alert->text(QAccessible::Description), EmptyMessage);
        // Matches the rule that the balloon never takes the focus: assistive tools must not offer
        // it as a place to go.
        QVERIFY(!alert->state().focusable);
    }
};

// Supplies main() with a QApplication, which the widgets here need. The moc file after it is
// included because a class with Q_OBJECT is defined in this source file; without it the
// meta-object code would be missing at link time.
QTEST_MAIN(TRuleDialogTest)
#include "tst_ruledialog.moc"
