#pragma once

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <array>
#include <functional>

class QAction;
class QWidget;
class TOrvelleSettings;

// Puts a window into the notification area and brings it back, and blinks the tray icon
// while it is away. States of the window: shown, minimised, in the tray (hidden, icon
// shown). The icon blinks only while the window is in the tray.
class TTrayController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTrayController)

public:
    static constexpr int BlinkInterval = 1000; // milliseconds per picture

    // Neither `window` nor `icon` is owned; both must outlive the controller.
    TTrayController(QWidget* window, QSystemTrayIcon* icon, QObject* parent = nullptr);

    // Whether the desktop has a notification area; replaceable so that tests can stand in
    // for a desktop that has one.
    std::function<bool()> IsTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    // Shows the icon, then hides the window. Without a notification area the window is
    // minimised instead, so that there is always a way back.
    void PutInTray();
    // Shows the window where it was when it went away, normal or maximised as it was, never
    // minimised, and brings it to the front; hides the icon, stops blinking and shows picture 0.
    void RestoreFromTray();
    // A left click restores; other buttons do nothing here (the right one opens the menu).
    void IconActivated(QSystemTrayIcon::ActivationReason reason);

    // Gives the icon its popup, made as the window's: "Blink Icon When File Changes", kept in
    // `settings`, and "Restore Window"; a left click on the icon restores too.
    void BuildMenu(TOrvelleSettings& settings);
    // An item of the window's own, put in the popup after the blink item.
    void AddMenuItem(QAction* item);

    // Shows a message from the icon, as a notification service would; false without a
    // notification area. While the window is shown the icon is hidden: it comes for the
    // message's time and goes again, unless the window went to the tray meanwhile.
    bool ShowMessage(const QString& title, const QString& body);
    // How long a message stays, in milliseconds; tests shorten it.
    int MessageTime = 10000;

    // New lines arrived: start blinking while the window is in the tray. Starting while
    // blinking changes nothing.
    void StartBlinking();
    // Stops at once, leaving the picture that is showing.
    void StopBlinking();
    // One step of the animation: the next picture of the list.
    void AdvancePicture();

    QSystemTrayIcon* Icon() const { return FIcon; }
    bool InTray() const { return FInTray; }
    bool Blinking() const { return FTimer.isActive(); }
    int PictureIndex() const { return FPictureIndex; }
    const QIcon& Picture(int index) const { return FPictures.at(std::size_t(index)); }

private:
    void ShowPicture(int index);

    QWidget* FWindow;
    QAction* FFlashIconItem = nullptr;
    QSystemTrayIcon* FIcon;
    std::array<QIcon, 2> FPictures;
    QTimer FTimer;        // a child, so that tests find it
    QTimer FMessageTimer; // ends the icon's stay for a message; a child, as FTimer
    int FPictureIndex = 0;
    bool FInTray = false;
    QByteArray FPlacement;   // the window's geometry and state when it went away
    bool FMaximized = false; // whether it was maximised then, also when minimised
};
