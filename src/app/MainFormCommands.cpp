// Commands of the log view's pop-up menus and of the left toolbar.
#include "app/MainForm.h"

#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "support/ParseInteger.h"
#include "ui/ListFontDialog.h"
#include "ui/LogView.h"
#include "ui/MenuItems.h"
#include "ui/RulesForm.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

// Carries out commands on the selected rows, the settings record and the log view. The two popup
// handlers load the present state into the menu items as the menu opens, and the click handlers
// read the items back and store the result. The highlight commands all end in
// SetSelectedLinesColor, with clNone as the colour that removes one. The palette needs a click
// before its change counts, a state kept in FPaletteArmed.
void TMainForm::SetSelectedLinesColor(TColor color)
{
    TLogBuffer& buffer = LogView->Buffer();
    // Lives to the end of the method, so that all rows are coloured inside one update of the
    // buffer.
    TBufferUpdate update(buffer);
    for (const qsizetype row : LogView->SelectedRows())
        buffer.SetColor(row, color);
}

void TMainForm::CopyToClipboardItemClick()
{
    const TLogBuffer& buffer = LogView->Buffer();
    const QList<qsizetype> rows = LogView->SelectedRows();
    QByteArray text;
    // The first pass only adds up the bytes, with 2 a row for the line end, so the text grows
    // without reallocating: rows of 2 and 3 bytes need 4 + 5 = 9.
    qsizetype size = 0;
    for (const qsizetype row : rows)
        size += buffer.AnsiText(row).size() + 2;
    text.reserve(size);
    for (const qsizetype row : rows) {
        text += buffer.AnsiText(row);
        text += "\r\n";
    }
    QGuiApplication::clipboard()->setText(CodePage::FromAnsi(text));
}

void TMainForm::LogViewPopupPopup()
{
    const bool any = LogView->Buffer().SelectedCount() > 0;
    CopyToClipboardItem->setEnabled(any);
    CustomHighlightItem->setEnabled(any);
    BufferLimitEditItem->SetEditText(QString::number(FSettings->MaxBuffer()));
    // The item is the reverse of the setting: "no limit" is checked while trimming is off.
    BufferNoLimitItem->setChecked(!FSettings->AutoTrimBuffer());
    AutoScrollItem->setChecked(FSettings->AutoScroll());
    CustomHighlightColorItem->SetCurrentColor(Colors::clNone);
}

void TMainForm::LogViewHeaderPopupPopup()
{
    ShowTimestampColumnItem->setChecked(LogView->IsColumnVisible(TLogView::ColumnTimestamp));
    CustomDateFormatEditItem->SetEditText(FSettings->TimestampColumnFormat());
}

void TMainForm::CustomHighlightItemClick()
{
    SetSelectedLinesColor(FCurrentHighlightColor);
}

void TMainForm::CustomHighlightColorItemCellClick()
{
    FPaletteArmed = true;
}

void TMainForm::CustomHighlightColorItemChange()
{
    // Only a click arms the palette, so resetting it when the popup opens colours nothing.
    if (!FPaletteArmed) return;
    // Disarmed before the work, so one click colours once.
    FPaletteArmed = false;
    const TColor color = CustomHighlightColorItem->CurrentColor();
    SetSelectedLinesColor(color);
    SetCurrentHighlightColor(color);
}

void TMainForm::DontHighlightItemClick()
{
    SetSelectedLinesColor(Colors::clNone);
}

void TMainForm::AutoScrollItemClick()
{
    FSettings->SetAutoScroll(AutoScrollItem->isChecked());
}

bool TMainForm::BufferLimitEditItemAcceptText(const QString& text)
{
    const std::optional<std::int32_t> value = ParseInteger(CodePage::ToAnsi(text));
    // Text that is no number, zero and negatives are refused before the cast, which would turn -1
    // into 4294967295. An accepted limit also turns trimming on, undoing an earlier "no limit".
    if (!value || *value <= 0) return false;
    FSettings->SetMaxBuffer(std::uint32_t(*value));
    FSettings->SetAutoTrimBuffer(true);
    return true;
}

void TMainForm::BufferNoLimitItemClick()
{
    FSettings->SetAutoTrimBuffer(!BufferNoLimitItem->isChecked());
}

void TMainForm::ChangeFontItemClick()
{
    TListFontDialog dialog(FFontDialogFont, LogView->FontColor(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Kept as the font the dialog starts from next time; a cancelled dialog has changed nothing.
    FFontDialogFont = dialog.SelectedFont();
    // The settings record keeps the list font and its colour; the view shows them.
    TListFont& listFont = FSettings->ListFont();
    listFont.Assign(FFontDialogFont);
    listFont.Color = dialog.SelectedColor();
    LogView->SetListFont(FFontDialogFont, listFont.Color);
}

void TMainForm::ShowTimestampColumnItemClick()
{
    LogView->SetColumnVisible(TLogView::ColumnTimestamp, ShowTimestampColumnItem->isChecked());
}

void TMainForm::DefaultTimestampFormatClick(QAction* item)
{
    // The item's text is itself the format, so the menu's entries must stay valid formats.
    FSettings->SetTimestampColumnFormat(item->text());
}

bool TMainForm::CustomDateFormatEditItemAcceptText(const QString& text)
{
    FSettings->SetTimestampColumnFormat(text);
    return true;
}

void TMainForm::WordWrapItemClick()
{
    LogView->SetWordWrap(WordWrapItem->isChecked());
}

void TMainForm::ColoringRulesItemClick()
{
    if (RulesForm != nullptr) RulesForm->setVisible(ColoringRulesItem->isChecked() && FSession->IsOpen());
}
