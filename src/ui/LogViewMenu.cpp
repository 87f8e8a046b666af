#include "ui/LogViewMenu.h"

#include "config/OrvelleSettings.h"
#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "support/ExternalNames.h"
#include "support/ParseInteger.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/ListFontConvert.h"
#include "ui/ListFontDialog.h"
#include "ui/LogView.h"
#include "ui/MenuItems.h"
#include "ui/ToolbarImages.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Other programs get the text as UTF-8, where the symbol for NUL takes 3 bytes, and X11
// hands it over with 32-bit signed sizes (in Qt as elsewhere): near 2 GiB it arrives empty,
// as a copied hole of 1 GiB of NULs (3 GiB) did, while 800 MB still arrive whole. Rows and
// their line ends are within the session's text bound (a row costs at least its line feed
// there, and a line end is at most CR LF), so no copy of them takes more than 768 MiB.
static_assert(3 * TFollowSession::MaxTextBytes < (std::uint64_t(1) << 31));

// Pasted on Linux, a CR shows as ^M in a terminal or an editor.
#ifdef _WIN32
constexpr QByteArrayView LineEnd("\r\n");
#else
constexpr QByteArrayView LineEnd("\n");
#endif
// U+2400, the symbol a NUL byte shows as, in UTF-8.
constexpr char NulSymbol[] = "\xE2\x90\x80";

// Rows are converted in pieces of this size, so that no row needs a copy of its own.
constexpr qsizetype DecodePieceBytes = qsizetype(1) << 20;

// The UTF-8 the clipboard gets for a piece of rows' bytes, appended to `text`.
void AppendUtf8(QByteArray& text, QByteArrayView piece)
{
#ifndef _WIN32
    // The code page is UTF-8: valid bytes are already what the clipboard gets, but for NULs.
    if (CodePage::IsValidAnsi(piece)) {
        const char* at = piece.data();
        const char* const end = at + piece.size();
        while (at < end) {
            const auto* nul = static_cast<const char*>(std::memchr(at, 0, std::size_t(end - at)));
            if (nul == nullptr) nul = end;
            text.append(at, nul - at);
            const char* run = nul;
            while (run < end && *run == 0)
                ++run;
            if (run > nul) {
                const qsizetype from = text.size();
                text.resize(from + 3 * (run - nul));
                char* const stop = text.data() + text.size();
                for (char* out = text.data() + from; out < stop; out += 3)
                    std::memcpy(out, NulSymbol, 3);
            }
            at = run;
        }
        return;
    }
#endif
    text.append(CodePage::FromAnsi(piece).toUtf8());
}

// The rows' text in UTF-8, each row followed by the platform's line end, as the clipboard
// gets it. UTF-8 rather than a QString: on Linux it costs what the rows hold, half of what
// UTF-16 would, and the clipboard hands it to other programs as it stands. Empty when
// cancelled. Throws std::bad_alloc when the memory for it cannot be had.
QByteArray JoinRows(const std::vector<QByteArrayView>& rows, const std::atomic<bool>& cancelled)
{
    // Reserved once, so that it is never copied while it grows: exact for valid UTF-8.
    qsizetype size = 0;
    for (const QByteArrayView row : rows)
        size += row.size() + 2 * qsizetype(std::count(row.begin(), row.end(), '\0')) + LineEnd.size();
    QByteArray text;
    text.reserve(size);
    for (const QByteArrayView row : rows) {
        for (qsizetype at = 0; at < row.size();) {
            const QByteArrayView rest = row.sliced(at);
            qsizetype take = CodePage::SafeCut(rest, DecodePieceBytes);
            if (take <= 0) take = rest.size();
            AppendUtf8(text, rest.first(take));
            at += take;
            if (cancelled.load(std::memory_order_relaxed)) return {};
        }
        text.append(LineEnd);
    }
    return text;
}

QString MiB(qsizetype bytes)
{
    return QString::number(double(bytes) / (1 << 20), 'f', 1) + QStringLiteral(" MiB");
}

} // namespace

TLogViewMenu::TLogViewMenu(TLogView& view, TOrvelleSettings& settings, QWidget* window)
    : QObject(window), FView(view), FSettings(settings), FWindow(window)
{
    setObjectName(QStringLiteral("LogViewMenu"));
    // The font dialog keeps its own font: it opens with the last confirmed one.
    FFontDialogFont = QFont(ExternalNames::FontDialogFontName);
    FFontDialogFont.setPixelSize(11);
    BuildLinesPopup();
    BuildHeaderPopup();
    // A key that the platform also turns into a popup request must not open it twice.
    connect(&FView, &TLogView::RowsContextMenuRequested, this, [this](const QPoint& at) {
        if (!FLogViewPopup->isVisible()) FLogViewPopup->popup(at);
    });
    connect(&FView, &TLogView::HeaderContextMenuRequested, this, [this](const QPoint& at) {
        if (!FLogViewHeaderPopup->isVisible()) FLogViewHeaderPopup->popup(at);
    });
}

void TLogViewMenu::BuildLinesPopup()
{
    auto* popup = new TSplitMenu(FWindow);
    FLogViewPopup = popup;
    FLogViewPopup->setObjectName(QStringLiteral("LogViewPopup"));
    FCopyToClipboardItem = MakeAction(FWindow, "CopyToClipboardItem", QStringLiteral("Copy"));
    FCopyToClipboardItem->setShortcut(QKeySequence::Copy);
    FCopyToClipboardItem->setShortcutContext(Qt::WidgetShortcut); // shown in the menu; the view has its own
    FCopyToClipboardItem->setIcon(ToolbarImages::Image(ToolbarImages::Copy));
    connect(FCopyToClipboardItem, &QAction::triggered, this, &TLogViewMenu::CopyToClipboardItemClick);
    FLogViewPopup->addAction(FCopyToClipboardItem);
    // Ctrl+C in the log view always copies: the menu item is disabled whenever the popup
    // opened without a selection, and a disabled item's shortcut would stay dead after
    // rows were selected again.
    auto* copyShortcut = new QAction(FWindow);
    copyShortcut->setObjectName(QStringLiteral("CopyShortcut"));
    copyShortcut->setShortcut(QKeySequence::Copy);
    copyShortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyShortcut, &QAction::triggered, this, &TLogViewMenu::CopyToClipboardItemClick);
    FView.addAction(copyShortcut);
    FLogViewPopup->addSeparator();

    auto* highlightMenu = new QMenu(FWindow);
    highlightMenu->setObjectName(QStringLiteral("CustomHighlightMenu"));
    FCustomHighlightItem = MakeAction(FWindow, "CustomHighlightItem", QStringLiteral("Highlight"));
    FCustomHighlightItem->setMenu(highlightMenu);
    popup->SetSplitAction(FCustomHighlightItem);
    connect(FCustomHighlightItem, &QAction::triggered, this, &TLogViewMenu::CustomHighlightItemClick);
    FCustomHighlightColorItem = new TColorPaletteItem(FWindow);
    FCustomHighlightColorItem->setObjectName(QStringLiteral("CustomHighlightColorItem"));
    connect(FCustomHighlightColorItem, &TColorPaletteItem::CellClicked, this,
            &TLogViewMenu::CustomHighlightColorItemCellClick);
    connect(FCustomHighlightColorItem, &TColorPaletteItem::ColorChanged, this,
            &TLogViewMenu::CustomHighlightColorItemChange);
    highlightMenu->addAction(FCustomHighlightColorItem);
    highlightMenu->addSeparator();
    QAction* dontHighlight = MakeAction(FWindow, "DontHighlightItem", QStringLiteral("Don't Highlight"));
    connect(dontHighlight, &QAction::triggered, this, &TLogViewMenu::DontHighlightItemClick);
    highlightMenu->addAction(dontHighlight);
    FLogViewPopup->addAction(FCustomHighlightItem);
    FLogViewPopup->addSeparator();

    FAutoScrollItem = MakeAction(FWindow, "AutoScrollItem", QStringLiteral("Auto Scroll"), true);
    connect(FAutoScrollItem, &QAction::triggered, this, &TLogViewMenu::AutoScrollItemClick);
    FLogViewPopup->addAction(FAutoScrollItem);
    FShowRuleHiddenItem =
        MakeAction(FWindow, "ShowRuleHiddenItem", QStringLiteral("Show Lines Hidden By Rules"), true);
    connect(FShowRuleHiddenItem, &QAction::triggered, this, &TLogViewMenu::ShowRuleHiddenItemClick);
    FLogViewPopup->addAction(FShowRuleHiddenItem);
    auto* bufferMenu = new QMenu(QStringLiteral("Buffer Size"), FWindow);
    bufferMenu->setObjectName(QStringLiteral("BufferSizeMenu"));
    bufferMenu->menuAction()->setObjectName(QStringLiteral("BufferSizeItem"));
    FBufferLimitEditItem = new TMenuEditItem(QStringLiteral("Max. Lines"), 70, FWindow);
    FBufferLimitEditItem->setObjectName(QStringLiteral("BufferLimitEditItem"));
    FBufferLimitEditItem->OnAcceptText = [this](const QString& text) {
        return BufferLimitEditItemAcceptText(text);
    };
    bufferMenu->addAction(FBufferLimitEditItem);
    bufferMenu->addSeparator();
    FBufferNoLimitItem = MakeAction(FWindow, "BufferNoLimitItem", QStringLiteral("No Limit"), true);
    connect(FBufferNoLimitItem, &QAction::triggered, this, &TLogViewMenu::BufferNoLimitItemClick);
    bufferMenu->addAction(FBufferNoLimitItem);
    FLogViewPopup->addMenu(bufferMenu);
    QAction* changeFont = MakeAction(FWindow, "ChangeFontItem", QStringLiteral("Change Font"));
    changeFont->setIcon(ToolbarImages::Image(ToolbarImages::ChangeFont));
    connect(changeFont, &QAction::triggered, this, &TLogViewMenu::ChangeFontItemClick);
    FLogViewPopup->addAction(changeFont);
    connect(FLogViewPopup, &QMenu::aboutToShow, this, &TLogViewMenu::LogViewPopupPopup);
}

void TLogViewMenu::BuildHeaderPopup()
{
    FLogViewHeaderPopup = new QMenu(FWindow);
    FLogViewHeaderPopup->setObjectName(QStringLiteral("LogViewHeaderPopup"));
    FShowTimestampColumnItem =
        MakeAction(FWindow, "ShowTimestampColumnItem", QStringLiteral("Show Timestamp"), true);
    connect(FShowTimestampColumnItem, &QAction::triggered, this, &TLogViewMenu::ShowTimestampColumnItemClick);
    FLogViewHeaderPopup->addAction(FShowTimestampColumnItem);
    // Offered only while the view shows several sources' rows.
    FShowSourceColumnItem = MakeAction(FWindow, "ShowSourceColumnItem", QStringLiteral("Show Source"), true);
    connect(FShowSourceColumnItem, &QAction::triggered, this,
            [this] { FView.SetColumnVisible(TLogView::ColumnSource, FShowSourceColumnItem->isChecked()); });
    FLogViewHeaderPopup->addAction(FShowSourceColumnItem);
    FMarkFilterMatchesItem =
        MakeAction(FWindow, "MarkFilterMatchesItem", QStringLiteral("Mark Filter Matches"), true);
    connect(FMarkFilterMatchesItem, &QAction::triggered, this,
            [this](bool checked) { Q_EMIT MarkFilterMatchesChanged(checked); });
    FLogViewHeaderPopup->addAction(FMarkFilterMatchesItem);
    auto* formatMenu = new QMenu(QStringLiteral("Timestamp Format"), FWindow);
    formatMenu->setObjectName(QStringLiteral("TimestampFormatMenu"));
    for (const auto& [name, format] : {std::pair{"FormatWithYearItem", "dd.mm.yy hh:nn:ss:zzz"},
                                       std::pair{"FormatWithMillisecondsItem", "dd.mm hh:nn:ss:zzz"},
                                       std::pair{"FormatWithSecondsItem", "dd.mm hh:nn:ss"}}) {
        QAction* item = MakeAction(FWindow, name, QString::fromLatin1(format));
        connect(item, &QAction::triggered, this, [this, item] { DefaultTimestampFormatClick(item); });
        formatMenu->addAction(item);
    }
    formatMenu->addSeparator();
    FCustomDateFormatEditItem = new TMenuEditItem(QStringLiteral("Custom"), 150, FWindow);
    FCustomDateFormatEditItem->setObjectName(QStringLiteral("CustomDateFormatEditItem"));
    FCustomDateFormatEditItem->OnAcceptText = [this](const QString& text) {
        return CustomDateFormatEditItemAcceptText(text);
    };
    formatMenu->addAction(FCustomDateFormatEditItem);
    FLogViewHeaderPopup->addMenu(formatMenu);
    connect(FLogViewHeaderPopup, &QMenu::aboutToShow, this, &TLogViewMenu::LogViewHeaderPopupPopup);
}

void TLogViewMenu::SetSelectedLinesColor(TColor color)
{
    TLogBuffer& buffer = FView.Buffer();
    TBufferUpdate update(buffer);
    for (const qsizetype row : FView.SelectedRows())
        buffer.SetColor(row, color);
}

void TLogViewMenu::CopyToClipboardItemClick()
{
    if (CopyBusy()) return; // the busy cursor says a copy is on its way
    const TLogBuffer& buffer = FView.Buffer();
    const QList<qsizetype> rows = FView.SelectedRows();
    std::vector<QByteArrayView> views;
    views.reserve(std::size_t(rows.size()));
    qsizetype bytes = 0;
    for (const qsizetype row : rows) {
        views.push_back(buffer.AnsiText(row));
        bytes += views.back().size() + LineEnd.size();
    }
    if (bytes <= BackgroundCopyBytes) {
        QByteArray text;
        try {
            text = JoinRows(views, FCopyCancelled);
        } catch (const std::bad_alloc&) {
            ReportCopyFailure(TranslateText(QStringLiteral("There is not enough memory for %s of text.")),
                              bytes);
            return;
        }
        if (!SetClipboardText(text))
            ReportCopyFailure(TranslateText(QStringLiteral("The clipboard did not take %s of text.")), bytes);
        return;
    }

    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    FCopyCancelled.store(false, std::memory_order_relaxed);
    // The views stay readable while `held` lives, whatever the buffer does meanwhile.
    FCopyThread = std::thread([this, views = std::move(views), held = buffer.RetainText(), bytes] {
        QByteArray text;
        bool built = true;
        try {
            text = JoinRows(views, FCopyCancelled);
        } catch (const std::bad_alloc&) {
            built = false;
        }
        if (FCopyCancelled.load(std::memory_order_relaxed)) return;
        // The destructor joins this thread, so `this` is still there to take the result.
        QMetaObject::invokeMethod(
            this, [this, text = std::move(text), built, bytes] { FinishCopy(text, built, bytes); },
            Qt::QueuedConnection);
    });
}

TLogViewMenu::~TLogViewMenu()
{
    if (!FCopyThread.joinable()) return;
    FCopyCancelled.store(true, std::memory_order_relaxed);
    FCopyThread.join();
    QGuiApplication::restoreOverrideCursor();
}

void TLogViewMenu::FinishCopy(const QByteArray& text, bool built, qsizetype bytes)
{
    FCopyThread.join(); // it has nothing left to do but end
    QGuiApplication::restoreOverrideCursor();
    if (!built)
        ReportCopyFailure(TranslateText(QStringLiteral("There is not enough memory for %s of text.")), bytes);
    else if (!SetClipboardText(text))
        ReportCopyFailure(TranslateText(QStringLiteral("The clipboard did not take %s of text.")), bytes);
}

bool TLogViewMenu::SetClipboardText(const QByteArray& utf8)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* data = new QMimeData;
    // Both names share the one array. X11 serves UTF8_STRING from "text/plain" as it stands,
    // and QMimeData::text() decodes it only when asked.
    const QString plain = QStringLiteral("text/plain");
    data->setData(QStringLiteral("text/plain;charset=utf-8"), utf8);
    data->setData(plain, utf8);
    clipboard->setMimeData(data); // the clipboard owns it from here
    // Another program may hold the clipboard instead when this one could not take it.
    const QMimeData* held = clipboard->mimeData();
    return held == data && held->data(plain).size() == utf8.size();
}

void TLogViewMenu::ReportCopyFailure(const QString& reason, qsizetype bytes)
{
    QMessageBox::warning(FWindow, TranslateText(QStringLiteral("Copy")),
                         TranslateText(QStringLiteral("The selected lines were not copied.")) +
                             QLatin1Char(' ') + FormatText(reason, MiB(bytes)));
}

void TLogViewMenu::LogViewPopupPopup()
{
    const bool any = FView.Buffer().SelectedCount() > 0;
    FCopyToClipboardItem->setEnabled(any);
    FCustomHighlightItem->setEnabled(any);
    FBufferLimitEditItem->SetEditText(QString::number(FSettings.MaxBuffer()));
    FBufferNoLimitItem->setChecked(!FSettings.AutoTrimBuffer());
    FAutoScrollItem->setChecked(FSettings.AutoScroll());
    FCustomHighlightColorItem->SetCurrentColor(Colors::clNone);
    FCustomHighlightColorItem->SetStartColor(CurrentHighlightColor());
}

void TLogViewMenu::LogViewHeaderPopupPopup()
{
    FShowTimestampColumnItem->setChecked(FView.IsColumnVisible(TLogView::ColumnTimestamp));
    FShowSourceColumnItem->setVisible(FView.ShowsSources());
    FShowSourceColumnItem->setChecked(FView.IsColumnVisible(TLogView::ColumnSource));
    FCustomDateFormatEditItem->SetEditText(FSettings.TimestampColumnFormat());
}

void TLogViewMenu::CustomHighlightItemClick()
{
    SetSelectedLinesColor(FCurrentHighlightColor);
}

void TLogViewMenu::CustomHighlightColorItemCellClick()
{
    FPaletteArmed = true;
}

void TLogViewMenu::CustomHighlightColorItemChange()
{
    // Only a click arms the palette, so resetting it when the popup opens colours nothing.
    if (!FPaletteArmed) return;
    FPaletteArmed = false;
    const TColor color = FCustomHighlightColorItem->CurrentColor();
    SetSelectedLinesColor(color);
    SetCurrentHighlightColor(color);
}

void TLogViewMenu::DontHighlightItemClick()
{
    SetSelectedLinesColor(Colors::clNone);
}

void TLogViewMenu::AutoScrollItemClick()
{
    FSettings.SetAutoScroll(FAutoScrollItem->isChecked());
}

bool TLogViewMenu::BufferLimitEditItemAcceptText(const QString& text)
{
    const std::optional<std::int32_t> value = ParseInteger(CodePage::ToAnsi(text));
    if (!value || *value <= 0) return false;
    FSettings.SetMaxBuffer(std::uint32_t(*value));
    FSettings.SetAutoTrimBuffer(true);
    return true;
}

void TLogViewMenu::BufferNoLimitItemClick()
{
    FSettings.SetAutoTrimBuffer(!FBufferNoLimitItem->isChecked());
}

void TLogViewMenu::ChangeFontItemClick()
{
    TListFontDialog dialog(FFontDialogFont, FView.FontColor(), FWindow);
    if (dialog.exec() != QDialog::Accepted) return;
    FFontDialogFont = dialog.SelectedFont();
    // The settings record keeps the list font and its colour; the view shows them.
    TListFont& listFont = FSettings.ListFont();
    AssignQFont(listFont, FFontDialogFont);
    listFont.Color = dialog.SelectedColor();
    FView.SetListFont(FFontDialogFont, listFont.Color);
}

void TLogViewMenu::ShowTimestampColumnItemClick()
{
    FView.SetColumnVisible(TLogView::ColumnTimestamp, FShowTimestampColumnItem->isChecked());
}

void TLogViewMenu::ShowRuleHiddenItemClick()
{
    Q_EMIT ShowRuleHiddenChanged(FShowRuleHiddenItem->isChecked());
}

bool TLogViewMenu::MarkFilterMatches() const
{
    return FMarkFilterMatchesItem->isChecked();
}

bool TLogViewMenu::ShowRuleHidden() const
{
    return FShowRuleHiddenItem->isChecked();
}

void TLogViewMenu::DefaultTimestampFormatClick(QAction* item)
{
    FSettings.SetTimestampColumnFormat(item->text());
}

bool TLogViewMenu::CustomDateFormatEditItemAcceptText(const QString& text)
{
    FSettings.SetTimestampColumnFormat(text);
    return true;
}
