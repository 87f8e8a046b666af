#pragma once

#include "support/Colors.h"

#include <QByteArray>
#include <QFont>
#include <QObject>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class TColorPaletteItem;
class TLogView;
class TMenuEditItem;
class TOrvelleSettings;

// The log view's two popups and their commands: the lines' popup (Copy, Highlight, Auto
// Scroll, Buffer Size, Change Font) and the header's (Show Timestamp, Timestamp Format).
// The menus and their actions are children of `window`, named by role, so that the window's
// translation and hints reach them; the settings record is the program's and outlives this.
//
// Copying more than BackgroundCopyBytes builds the text on a thread of its own, from views
// of the rows kept alive by TLogBuffer::RetainText, under a busy cursor: the window goes on
// meanwhile, and the clipboard gets the text when it is done. A copy that cannot be made
// says so in a message box and leaves the clipboard as it was.
class TLogViewMenu final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLogViewMenu)

public:
    TLogViewMenu(TLogView& view, TOrvelleSettings& settings, QWidget* window);
    // Waits for a copy that is still being built; its text is dropped.
    ~TLogViewMenu() override;

    // The most text (bytes of the rows and their line breaks) copied on the UI thread.
    static constexpr qsizetype BackgroundCopyBytes = qsizetype(64) << 20;
    // Whether a copy is being built in the background.
    bool CopyBusy() const { return FCopyThread.joinable(); }

    // The colour "Highlight" gives; the last one picked from the palette.
    TColor CurrentHighlightColor() const { return FCurrentHighlightColor; }
    void SetCurrentHighlightColor(TColor color) { FCurrentHighlightColor = color; }
    // The font the "Change Font" dialog opens with: the last one confirmed in it.
    const QFont& FontDialogFont() const { return FFontDialogFont; }

    // The commands, as the popups run them.
    void SetSelectedLinesColor(TColor color);
    void CopyToClipboardItemClick();
    void LogViewPopupPopup();
    void LogViewHeaderPopupPopup();
    void CustomHighlightItemClick();
    void CustomHighlightColorItemCellClick();
    void CustomHighlightColorItemChange();
    void DontHighlightItemClick();
    void AutoScrollItemClick();
    bool BufferLimitEditItemAcceptText(const QString& text);
    void BufferNoLimitItemClick();
    void ChangeFontItemClick();
    void ShowTimestampColumnItemClick();
    void DefaultTimestampFormatClick(QAction* item);
    bool CustomDateFormatEditItemAcceptText(const QString& text);
    void ShowRuleHiddenItemClick();

    // Whether rows that rules hide are shown (for checking a rule); off at start, not stored.
    bool ShowRuleHidden() const;
    // Whether the filter's matches are marked in the rows (header popup); off at start, not stored.
    bool MarkFilterMatches() const;

Q_SIGNALS:
    void ShowRuleHiddenChanged(bool show);
    void MarkFilterMatchesChanged(bool mark);

private:
    void BuildLinesPopup();
    void BuildHeaderPopup();
    void FinishCopy(const QByteArray& text, bool built, qsizetype bytes);
    // Puts the UTF-8 text on the clipboard; false when the clipboard does not hold it afterwards.
    static bool SetClipboardText(const QByteArray& utf8);
    void ReportCopyFailure(const QString& reason, qsizetype bytes);

    TLogView& FView;
    TOrvelleSettings& FSettings;
    QWidget* FWindow;
    TColor FCurrentHighlightColor = Colors::clRed;
    bool FPaletteArmed = false;
    QFont FFontDialogFont;

    QMenu* FLogViewPopup = nullptr;
    QAction* FCopyToClipboardItem = nullptr;
    QAction* FCustomHighlightItem = nullptr;
    TColorPaletteItem* FCustomHighlightColorItem = nullptr;
    QAction* FAutoScrollItem = nullptr;
    QAction* FShowRuleHiddenItem = nullptr;
    TMenuEditItem* FBufferLimitEditItem = nullptr;
    QAction* FBufferNoLimitItem = nullptr;

    QMenu* FLogViewHeaderPopup = nullptr;
    QAction* FShowTimestampColumnItem = nullptr;
    QAction* FShowSourceColumnItem = nullptr;
    QAction* FMarkFilterMatchesItem = nullptr;
    TMenuEditItem* FCustomDateFormatEditItem = nullptr;

    std::thread FCopyThread;
    std::atomic<bool> FCopyCancelled{false};
};
