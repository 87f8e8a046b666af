#include "ui/TrayController.h"

#include "config/OrvelleSettings.h"
#include "ui/MenuItems.h"
#include "ui/ToolbarImages.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

TTrayController::TTrayController(QWidget* window, QSystemTrayIcon* icon, QObject* parent)
    : QObject(parent), FWindow(window),
      FIcon(icon), FPictures{ToolbarImages::TrayImage(0), ToolbarImages::TrayImage(1)}, FTimer(this),
      FMessageTimer(this)
{
    FTimer.setObjectName(QStringLiteral("TrayBlinkTimer"));
    FTimer.setInterval(BlinkInterval);
    connect(&FTimer, &QTimer::timeout, this, &TTrayController::AdvancePicture);
    FMessageTimer.setObjectName(QStringLiteral("TrayMessageTimer"));
    FMessageTimer.setSingleShot(true);
    connect(&FMessageTimer, &QTimer::timeout, this, [this] {
        if (!FInTray) FIcon->hide();
    });
    ShowPicture(0);
}

void TTrayController::PutInTray()
{
    if (FInTray) return;
    if (!IsTrayAvailable()) {
        // A hidden window with no icon to click would be lost for good.
        FWindow->showMinimized();
        return;
    }
    // Kept here rather than taken from the stored placement: a window moved while the
    // program runs comes back where the user left it. A minimised window remembers whether
    // it was maximised.
    FPlacement = FWindow->saveGeometry();
    FMaximized = FWindow->windowState().testFlag(Qt::WindowMaximized);
    FInTray = true;
    FIcon->show();
    FWindow->hide();
}

void TTrayController::RestoreFromTray()
{
    Qt::WindowStates shown = FWindow->windowState() & Qt::WindowMaximized;
    if (FInTray) {
        FInTray = false;
        FWindow->restoreGeometry(FPlacement);
        shown = FMaximized ? Qt::WindowMaximized : Qt::WindowNoState;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            // X11 keeps the "start iconic" hint of the last time the program minimised the
            // window, also after the user restored it from the taskbar: mapped as it is, it
            // would come back minimised. Shown minimised and then restored, it comes back.
            FWindow->setWindowState(shown | Qt::WindowMinimized);
            FWindow->show();
        }
    }
    // Whatever state the window was left in, it comes back shown.
    FWindow->setWindowState(shown);
    FWindow->show();
    FWindow->raise();
    FWindow->activateWindow();
    FIcon->hide();
    FTimer.stop();
    ShowPicture(0);
}

void TTrayController::IconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
}

void TTrayController::BuildMenu(TOrvelleSettings& settings)
{
    connect(FIcon, &QSystemTrayIcon::activated, this, &TTrayController::IconActivated);
    auto* popup = new QMenu(FWindow);
    popup->setObjectName(QStringLiteral("TrayPopup"));
    FFlashIconItem =
        MakeAction(FWindow, "FlashIconItem", QStringLiteral("Blink Icon When File Changes"), true);
    connect(FFlashIconItem, &QAction::triggered, this, [this, &settings] {
        const bool flash = FFlashIconItem->isChecked();
        settings.SetFlashTrayIconOnChange(flash);
        if (!flash) StopBlinking();
    });
    popup->addAction(FFlashIconItem);
    popup->addSeparator();
    QAction* restoreWindow = MakeAction(FWindow, "RestoreWindowItem", QStringLiteral("Restore Window"));
    connect(restoreWindow, &QAction::triggered, this, &TTrayController::RestoreFromTray);
    popup->addAction(restoreWindow);
    connect(popup, &QMenu::aboutToShow, this,
            [this, &settings] { FFlashIconItem->setChecked(settings.FlashTrayIconOnChange()); });
    FIcon->setContextMenu(popup);
}

void TTrayController::AddMenuItem(QAction* item)
{
    const QList<QAction*> items = FIcon->contextMenu()->actions();
    FIcon->contextMenu()->insertAction(items.value(items.indexOf(FFlashIconItem) + 1), item);
}

bool TTrayController::ShowMessage(const QString& title, const QString& body)
{
    if (!IsTrayAvailable()) return false;
    if (!FIcon->isVisible() || FMessageTimer.isActive()) {
        FIcon->show();
        FMessageTimer.start(MessageTime);
    }
    FIcon->showMessage(title, body, ToolbarImages::ApplicationIcon(), MessageTime);
    return true;
}

void TTrayController::StartBlinking()
{
    if (!FInTray || FTimer.isActive()) return;
    FTimer.start();
}

void TTrayController::StopBlinking()
{
    FTimer.stop();
}

void TTrayController::AdvancePicture()
{
    ShowPicture((FPictureIndex + 1) % int(FPictures.size()));
}

void TTrayController::ShowPicture(int index)
{
    FPictureIndex = index;
    FIcon->setIcon(FPictures.at(std::size_t(index)));
}
