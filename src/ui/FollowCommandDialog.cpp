/*
 * Builds a dialog around an editable drop-down of earlier command lines, with a validator that
 * decides whether OK may close it. OK leads to AcceptIfValid, Cancel straight to reject. The
 * recent commands come in as ANSI bytes, are shown as text, and Command turns the edit's text back
 * into ANSI. AskNewTab uses none of this state: it is a separate message box with three outcomes.
 */
#include "ui/FollowCommandDialog.h"

#include "support/CodePage.h"
#include "support/Translation.h"
#include "ui/FormValidator.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

TFollowCommandDialog::TFollowCommandDialog(const QList<QByteArray>& recent, QWidget* parent)
    : QDialog(parent), FValidator(std::make_unique<TFormValidator>())
{
    setObjectName(QStringLiteral("FollowCommandDialog"));
    setWindowTitle(TranslateText(QStringLiteral("Follow Command")));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(TranslateText(QStringLiteral("&Command line:")), this);
    layout->addWidget(label);
    CommandEdit = new QComboBox(this);
    CommandEdit->setObjectName(QStringLiteral("CommandEdit"));
    CommandEdit->setEditable(true);
    // Otherwise pressing Enter in the edit would add the typed text to the list.
    CommandEdit->setInsertPolicy(QComboBox::NoInsert);
    CommandEdit->setMinimumContentsLength(48);
    for (const QByteArray& command : recent)
        CommandEdit->addItem(CodePage::FromAnsi(command));
    // Offered in the drop-down, not typed over what the user means to write.
    CommandEdit->setCurrentIndex(-1);
    CommandEdit->setEditText(QString());
    // The label's mnemonic, Alt+C in the untranslated text, then moves the focus to the drop-down.
    label->setBuddy(CommandEdit);
    layout->addWidget(CommandEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFollowCommandDialog::AcceptIfValid);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The rule hangs on the inner line edit, and FindRule below has to be given that same pointer.
    FValidator->AddRule(CommandEdit->lineEdit(), TValidationKind::vkNotBlank);
    // The red look goes as soon as something is typed.
    connect(CommandEdit->lineEdit(), &QLineEdit::textEdited, this, [this] {
        if (TValidationRule* rule = FValidator->FindRule(CommandEdit->lineEdit())) rule->SetInvalid(false);
    });
    CommandEdit->setFocus();
}

// Defined here, where TFormValidator is complete: the unique_ptr cannot delete the type that the
// header only declares.
TFollowCommandDialog::~TFollowCommandDialog() = default;

QByteArray TFollowCommandDialog::Command() const
{
    return CodePage::ToAnsi(CommandEdit->currentText());
}

void TFollowCommandDialog::AcceptIfValid()
{
    if (FValidator->Validate()) accept();
}

// Both added buttons have the accept role, so the pressed button itself is compared rather than a
// result code. Cancel or Esc matches neither and gives nullopt.
std::optional<bool> TFollowCommandDialog::AskNewTab(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, TranslateText(QStringLiteral("Follow Command")),
                    TranslateText(QStringLiteral("Follow the command in place of the current source, "
                                                 "or in a new tab?")),
                    QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("ReplaceOrAddDialog"));
    QPushButton* replace = box.addButton(TranslateText(QStringLiteral("&Replace")), QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("ReplaceButton"));
    QPushButton* add = box.addButton(TranslateText(QStringLiteral("New &Tab")), QMessageBox::AcceptRole);
    add->setObjectName(QStringLiteral("NewTabButton"));
    // Enter thus picks the choice that leaves the current source in place.
    box.setDefaultButton(add);
    box.exec();
    if (box.clickedButton() == add) return true;
    if (box.clickedButton() == replace) return false;
    return std::nullopt;
}
