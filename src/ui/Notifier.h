#pragma once

#include "engine/RuleKey.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QAction;
class QTimer;
class QWidget;
class TFollowSession;
class TLogView;
class TTrayController;

// Tells the desktop about rows that rules alert on, and walks the window through them.
// A notification goes to the freedesktop notification service on the session bus where there
// is one (Linux), else to the tray icon's message where the desktop has a notification area,
// else the window's urgency hint is set, which every window manager shows. Each rule notifies
// at most once per Interval: the rows it alerts on meanwhile are counted, and once the
// interval is over the newest of them is told with "and N more" for the others. Clicking a
// notification brings the window to the front with that row selected. F8 and Shift+F8 select
// the next and previous alerted row. Its owner tells it of the session's alerts (RowAlerted)
// and deletes it before the session.
class TNotifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNotifier)

public:
    // `tray` may be null: then the bus or the urgency hint tells.
    TNotifier(TFollowSession& session, TLogView& view, QWidget& window, TTrayController* tray);
    ~TNotifier() override;

    // Shows the window in front of the others, out of the tray if need be.
    std::function<void()> BringToFront;
    // The last resort: asks the window manager to mark the window as wanting attention.
    std::function<void()> AskForAttention;
    // Only the notifier of the source in sight answers F8 and Shift+F8 (one shortcut each).
    void SetActive(bool active);
    // The most a rule notifies; tests shorten it.
    int Interval = 5000;
    // The notification service's name; tests give one of their own.
    QString ServiceName = QStringLiteral("org.freedesktop.Notifications");

    static constexpr qsizetype MaxBodyChars = 200;

    QAction* NextAlertItem;
    QAction* PreviousAlertItem;

    // The summary of a notification: the source's short name.
    QString SourceName() const;
    // What a click on a notification does: the window comes to the front, the row selected.
    void ShowRow(std::uint64_t seq);
    // A row of the session that a rule alerted on.
    void RowAlerted(quint64 seq, const TRuleKey& rule);

private Q_SLOTS:
    // The service's ActionInvoked signal: "default" is a click on the notification.
    void OnActionInvoked(uint id, const QString& action);

private:
    struct TRuleState
    {
        qint64 LastSentMs = -1; // -1: never
        int Waiting = 0;        // rows alerted on since the last notification
        std::uint64_t NewestSeq = 0;
        QTimer* Timer = nullptr;
    };

    void Flush(TRuleKey rule);
    void Send(std::uint64_t seq, int more);
    bool SendOverBus(const QString& summary, const QString& body, std::uint64_t seq);
    void SelectAlert(bool forward);

    TFollowSession& FSession;
    TLogView& FView;
    QWidget& FWindow;
    TTrayController* FTray;
    QHash<TRuleKey, TRuleState> FRules;
    QHash<uint, std::uint64_t> FSentRows; // notification id on the bus -> row
    std::uint64_t FTraySeq = 0;           // the row of the tray's last message
    bool FBusConnected = false;
};
