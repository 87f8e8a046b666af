// The frame around the content: the tray, "Always On Top" and the platform's window rules.
#include "app/MainForm.h"

#include "session/FollowSession.h"
#include "ui/FormPlacement.h"
#include "ui/LogView.h"
#include "ui/RulesForm.h"
#include "ui/TrayController.h"

#include <QAction>

// --- Tray ----------------------------------------------------------------------------------

void TMainForm::BuildTray()
{
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTray = new TTrayController(this, TrayIcon, this);
    FTray->setObjectName(QStringLiteral("TrayController"));
    FTray->BuildMenu(*FSettings);
}

// --- Left toolbar --------------------------------------------------------------------------

void TMainForm::WordWrapItemClick()
{
    LogView->SetWordWrap(FToolbars->WordWrapItem->isChecked());
}

void TMainForm::ColoringRulesItemClick()
{
    if (RulesForm == nullptr) return;
    RulesForm->setVisible(FToolbars->ColoringRulesItem->isChecked() && Session().IsOpen());
    // Opened by the user, it takes the keys at once, as a dialog would.
    if (RulesForm->isVisible()) RulesForm->TakeFocus();
}

// --- Always On Top -------------------------------------------------------------------------

void TMainForm::AlwaysOnTopButtonClick()
{
    FormPlacement::SetStaysOnTop(this, FToolbars->AlwaysOnTopButton->isChecked());
    // Either way the rules window goes back above every other window, this one included,
    // without being activated.
    if (RulesForm != nullptr) RulesForm->StayOnTop();
}

void TMainForm::CrashReporterNotify()
{
    // Unchecking runs the command itself; an unchecked button runs it once all the same.
    if (FToolbars->AlwaysOnTopButton->isChecked())
        FToolbars->AlwaysOnTopButton->setChecked(false);
    else
        AlwaysOnTopButtonClick();
}

// --- Platform window rules -----------------------------------------------------------------

bool TMainForm::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    return FormPlacement::HandleNativeEvent(eventType, message, result) ||
           QMainWindow::nativeEvent(eventType, message, result);
}
