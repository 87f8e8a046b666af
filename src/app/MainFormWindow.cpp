// The frame around the content: toolbar icon sizes, the tray, "Always On Top" and the
// platform's window rules.
#include "app/MainForm.h"

#include "session/FollowSession.h"
#include "ui/FormPlacement.h"
#include "ui/LogView.h"
#include "ui/MenuItems.h"
#include "ui/RulesForm.h"
#include "ui/ToolbarImages.h"
#include "ui/TrayController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QToolBar>

#ifdef _WIN32
#include <windows.h>
#endif

// --- Toolbars ------------------------------------------------------------------------------

QSize TMainForm::ToolbarIconSize(bool large)
{
    return ToolbarImages::ImageSize(large);
}

bool TMainForm::ToolbarHasLargeIcons(const QToolBar* toolbar)
{
    return toolbar->iconSize() == ToolbarIconSize(true);
}

void TMainForm::SetToolbarLargeIcons(QToolBar* toolbar, bool large)
{
    toolbar->setIconSize(ToolbarIconSize(large));
    // The record always holds what the toolbars show, so it is current whenever it is saved.
    if (FSettings == nullptr) return;
    if (toolbar == MainToolbar) FSettings->SetTopToolbarLargeIcons(large);
    if (toolbar == LeftToolbar) FSettings->SetLeftToolbarLargeIcons(large);
}

void TMainForm::ShowToolbarPopup(QToolBar* toolbar, const QPoint& globalPos)
{
    FToolbarPopupTarget = toolbar;
    ToolbarPopup->popup(globalPos);
}

void TMainForm::ToolbarPopupPopup()
{
    const bool onToolbar = FToolbarPopupTarget != nullptr;
    SmallIconsButton->setEnabled(onToolbar);
    LargeIconsButton->setEnabled(onToolbar);
    const bool large = onToolbar && ToolbarHasLargeIcons(FToolbarPopupTarget);
    SmallIconsButton->setChecked(onToolbar && !large);
    LargeIconsButton->setChecked(large);
}

void TMainForm::SmallIconsButtonClick()
{
    if (FToolbarPopupTarget != nullptr) SetToolbarLargeIcons(FToolbarPopupTarget, false);
}

void TMainForm::LargeIconsButtonClick()
{
    if (FToolbarPopupTarget != nullptr) SetToolbarLargeIcons(FToolbarPopupTarget, true);
}

// --- Tray ----------------------------------------------------------------------------------

void TMainForm::BuildTray()
{
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTray = new TTrayController(this, TrayIcon, this);
    FTray->setObjectName(QStringLiteral("TrayController"));
    connect(TrayIcon, &QSystemTrayIcon::activated, this, &TMainForm::TrayIconClick);

    auto* trayPopup = new QMenu(this);
    trayPopup->setObjectName(QStringLiteral("TrayPopup"));
    FlashIconItem = MakeAction(this, "FlashIconItem", QStringLiteral("Blink Icon When File Changes"), true);
    connect(FlashIconItem, &QAction::triggered, this, &TMainForm::FlashIconItemClick);
    trayPopup->addAction(FlashIconItem);
    trayPopup->addSeparator();
    QAction* restoreWindow = MakeAction(this, "RestoreWindowItem", QStringLiteral("Restore Window"));
    connect(restoreWindow, &QAction::triggered, this, &TMainForm::RestoreFromTray);
    trayPopup->addAction(restoreWindow);
    connect(trayPopup, &QMenu::aboutToShow, this, &TMainForm::TrayPopupPopup);
    TrayIcon->setContextMenu(trayPopup);
}

void TMainForm::PutInTray()
{
    FTray->PutInTray();
}

void TMainForm::RestoreFromTray()
{
    FTray->RestoreFromTray();
}

void TMainForm::TrayIconClick(QSystemTrayIcon::ActivationReason reason)
{
    FTray->IconActivated(reason);
}

void TMainForm::TrayPopupPopup()
{
    FlashIconItem->setChecked(FSettings->FlashTrayIconOnChange());
}

void TMainForm::FlashIconItemClick()
{
    const bool flash = FlashIconItem->isChecked();
    FSettings->SetFlashTrayIconOnChange(flash);
    if (!flash) FTray->StopBlinking();
}

void TMainForm::StartTrayIconBlinking()
{
    FTray->StartBlinking();
}

// --- Left toolbar --------------------------------------------------------------------------

void TMainForm::WordWrapItemClick()
{
    LogView->SetWordWrap(WordWrapItem->isChecked());
}

void TMainForm::ColoringRulesItemClick()
{
    if (RulesForm != nullptr) RulesForm->setVisible(ColoringRulesItem->isChecked() && Session().IsOpen());
}

// --- Always On Top -------------------------------------------------------------------------

void TMainForm::AlwaysOnTopButtonClick()
{
    FormPlacement::SetStaysOnTop(this, AlwaysOnTopButton->isChecked());
    // Either way the rules window goes back above every other window, this one included,
    // without being activated.
    if (RulesForm != nullptr) RulesForm->StayOnTop();
}

void TMainForm::CrashReporterNotify()
{
    // Unchecking runs the command itself; an unchecked button runs it once all the same.
    if (AlwaysOnTopButton->isChecked())
        AlwaysOnTopButton->setChecked(false);
    else
        AlwaysOnTopButtonClick();
}

// --- Platform window rules -----------------------------------------------------------------

bool TMainForm::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
#ifdef _WIN32
    if (eventType == "windows_generic_MSG") {
        const MSG* msg = static_cast<const MSG*>(message);
        switch (msg->message) {
        case WM_SYSCOMMAND:
            // This window alone is minimised and restored, never the rules window with it.
            switch (msg->wParam & 0xFFF0) {
            case SC_MINIMIZE:
                ShowWindow(msg->hwnd, SW_MINIMIZE);
                *result = 0;
                return true;
            case SC_RESTORE:
                ShowWindow(msg->hwnd, SW_RESTORE);
                *result = 0;
                return true;
            default:
                break;
            }
            break;
        case WM_SHOWWINDOW:
            // Its own taskbar button, whatever style the platform layer chose.
            if (msg->wParam != 0) {
                const LONG_PTR style = GetWindowLongPtrW(msg->hwnd, GWL_EXSTYLE);
                const LONG_PTR wanted = (style | WS_EX_APPWINDOW) & ~LONG_PTR(WS_EX_TOOLWINDOW);
                if (wanted != style) SetWindowLongPtrW(msg->hwnd, GWL_EXSTYLE, wanted);
            }
            break;
        case WM_ACTIVATE:
            // Activated from the keyboard while a modal dialog is open: the dialog gets it.
            if (LOWORD(msg->wParam) == WA_ACTIVE && !IsWindowEnabled(msg->hwnd)) {
                if (QWidget* modal = QApplication::activeModalWidget()) modal->activateWindow();
                *result = 0;
                return true;
            }
            break;
        default:
            break;
        }
    }
#endif
    return QMainWindow::nativeEvent(eventType, message, result);
}
