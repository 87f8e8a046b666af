/*
 * Turns alerts on log rows into desktop notifications and takes clicks on them back to the row. An
 * alert is either sent at once or counted in its rule's state, whose timer later sends the newest
 * row for all that waited. Sending tries the session bus, then the tray, then the attention hint.
 * Rows are remembered by sequence number and looked up in the buffer only when a text or a
 * selection is needed. The tray's last sender is shared by the notifiers, so that just one of them
 * answers a tray click.
 */
#include "ui/Notifier.h"

#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/LogView.h"
#include "ui/ToolbarImages.h"
#include "ui/TrayController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace {

const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString NotificationsInterface = QStringLiteral("org.freedesktop.Notifications");

// A monotonic clock: the interval must not follow changes to the time of day.
qint64 NowMs()
{
    // Started at the first call and kept for the whole run, so times are never negative and the -1
    // of LastSentMs cannot be mistaken for one.
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

#if defined(Q_OS_LINUX)
// The service shows an icon by name or file: the program's icon is written out once.
QString IconFile()
{
    // Worked out once per run: a file already there is reused as it is, and a failed write leaves
    // the name empty until the program ends.
    static const QString file = [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        const QString path = QDir(folder).filePath(QStringLiteral("notification-icon.png"));
        if (!QFileInfo::exists(path) && QDir().mkpath(folder))
            ToolbarImages::ApplicationIcon().pixmap(64, 64).save(path, "PNG");
        return QFileInfo::exists(path) ? path : QString();
    }();
    return file;
}
#endif

// The tray shows one message at a time, whichever source sent it: a click on it is that
// sender's alone.
const TNotifier* LastTraySender = nullptr;

} // namespace

TNotifier::TNotifier(TFollowSession& session, TLogView& view, QWidget& window, TTrayController* tray)
    : FSession(session), FView(view), FWindow(window), FTray(tray)
{
    AskForAttention = [this] { QApplication::alert(&FWindow); };
    setObjectName(QStringLiteral("Notifier"));

    NextAlertItem = new QAction(this);
    NextAlertItem->setObjectName(QStringLiteral("NextAlertItem"));
    NextAlertItem->setShortcut(QKeySequence(Qt::Key_F8));
    NextAlertItem->setShortcutContext(Qt::WindowShortcut);
    connect(NextAlertItem, &QAction::triggered, this, [this] { SelectAlert(true); });
    PreviousAlertItem = new QAction(this);
    PreviousAlertItem->setObjectName(QStringLiteral("PreviousAlertItem"));
    PreviousAlertItem->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8));
    PreviousAlertItem->setShortcutContext(Qt::WindowShortcut);
    connect(PreviousAlertItem, &QAction::triggered, this, [this] { SelectAlert(false); });
    // A shortcut works only while its action belongs to a widget, so both are added to the window
    // itself and need no menu.
    window.addAction(NextAlertItem);
    window.addAction(PreviousAlertItem);

    if (FTray != nullptr)
        connect(FTray->Icon(), &QSystemTrayIcon::messageClicked, this, [this] {
            // Each notifier with this tray icon hears the click. FTraySeq holds the row's number
            // plus one, so that 0 can mean no message: row 7 is kept as 8.
            if (LastTraySender == this && FTraySeq != 0) ShowRow(FTraySeq - 1);
        });
}

TNotifier::~TNotifier()
{
    // The pointer is only compared, never followed; clearing it keeps a later notifier at the same
    // address from passing for the sender.
    if (LastTraySender == this) LastTraySender = nullptr;
}

void TNotifier::SetActive(bool active)
{
    NextAlertItem->setEnabled(active);
    PreviousAlertItem->setEnabled(active);
}

QString TNotifier::SourceName() const
{
    const QString path = CodePage::FromAnsi(FSession.Path());
    if (path.isEmpty()) return FWindow.windowTitle();
    // A command line stays whole: taken as a file name, "grep x /var/log/a" would shrink to "a".
    if (FSession.SourceKind() == TFollowSession::TSourceKind::Command) return path;
    return QFileInfo(path).fileName();
}

void TNotifier::SelectAlert(bool forward)
{
    const qsizetype row = FSession.NextAlertedRow(FView.CurrentRow(), forward);
    if (row >= 0) FView.SelectRow(row);
}

void TNotifier::ShowRow(std::uint64_t seq)
{
    if (BringToFront) BringToFront();
    FView.SelectRow(FSession.Buffer().RowOfSeq(seq));
}

void TNotifier::RowAlerted(quint64 seq, const TRuleKey& rule)
{
    TRuleState& state = FRules[rule];
    const qint64 now = NowMs();
    // With rows already waiting, a new one joins them even if the interval has just ended, so the
    // count stays right. With 5000 ms and alerts at 0, 1000, 2000 and 3000, the first is sent at
    // once and the last at 5000 with "and 2 more".
    if (state.Waiting == 0 && (state.LastSentMs < 0 || now - state.LastSentMs >= Interval)) {
        state.LastSentMs = now;
        Send(seq, 0);
        return;
    }
    // Told together once the rule's interval is over.
    ++state.Waiting;
    state.NewestSeq = seq;
    if (state.Timer == nullptr) {
        state.Timer = new QTimer(this);
        state.Timer->setSingleShot(true);
        state.Timer->setTimerType(Qt::PreciseTimer); // a coarse one may end the interval early
        // The rule is captured by value and looked up again at the timeout, because a reference
        // into the hash may not outlive a later insertion.
        connect(state.Timer, &QTimer::timeout, this, [this, rule] { Flush(rule); });
    }
    // A running timer is left alone; restarting it at each alert would let a steady stream put the
    // notification off.
    if (!state.Timer->isActive())
        state.Timer->start(int(std::max<qint64>(0, state.LastSentMs + Interval - now)));
}

void TNotifier::Flush(TRuleKey rule)
{
    TRuleState& state = FRules[rule];
    if (state.Waiting == 0) return;
    // Measured again, as Interval may have changed since the timer started; the rows keep waiting
    // for what is left.
    if (const qint64 left = state.LastSentMs + Interval - NowMs(); left > 0) {
        state.Timer->start(int(left));
        return;
    }
    const int more = state.Waiting - 1;
    state.Waiting = 0;
    state.LastSentMs = NowMs();
    Send(state.NewestSeq, more);
}

void TNotifier::Send(std::uint64_t seq, int more)
{
    const TLogBuffer& buffer = FSession.Buffer();
    const qsizetype row = buffer.RowOfSeq(seq);
    // A row without a place in the buffer gives an empty text, but the notification still goes
    // out. The count is added after the cut, so a long row cannot push it off.
    QString body = row < 0 ? QString() : buffer.Text(row).left(MaxBodyChars);
    if (more > 0) body += u'\n' + FormatText(TranslateText(QStringLiteral("and %d more")), more);
    const QString summary = SourceName();
    if (SendOverBus(summary, body, seq)) return;
    if (FTray != nullptr && FTray->ShowMessage(summary, body)) {
        FTraySeq = seq + 1;
        LastTraySender = this;
        return;
    }
    // Never silent: a window in sight but not in front still shows that it wants attention.
    if (AskForAttention) AskForAttention();
}

bool TNotifier::SendOverBus(const QString& summary, const QString& body, std::uint64_t seq)
{
#if defined(Q_OS_LINUX)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(ServiceName))
        return false;
    // Connected before the first call, so no click is missed; a failed attempt is repeated at the
    // next send.
    if (!FBusConnected)
        FBusConnected =
            bus.connect(ServiceName, NotificationsPath, NotificationsInterface,
                        QStringLiteral("ActionInvoked"), this, SLOT(OnActionInvoked(uint, QString)));
    QDBusMessage call = QDBusMessage::createMethodCall(ServiceName, NotificationsPath, NotificationsInterface,
                                                       QStringLiteral("Notify"));
    // The service checks argument types, hence the explicit uint and int: 0 replaces no earlier
    // notification, -1 leaves the display time to the service. Actions are pairs of key and
    // caption.
    call << QStringLiteral("Orvelle") << uint(0) << IconFile() << summary << body
         << QStringList{QStringLiteral("default"), TranslateText(QStringLiteral("Show"))} << QVariantMap()
         << int(-1);
    // Never waited on: the window goes on while the service answers.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The id needed to recognise a click comes only with the reply. Being parent and context, this
    // notifier ends the wait when it is destroyed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, seq](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        if (!reply.isError()) FSentRows.insert(reply.value(), seq);
        done->deleteLater();
    });
    return true;
#else
    Q_UNUSED(summary);
    Q_UNUSED(body);
    Q_UNUSED(seq);
    return false;
#endif
}

void TNotifier::OnActionInvoked(uint id, const QString& action)
{
    if (action != QStringLiteral("default")) return;
    // The signal also reports clicks on other senders' notifications; an id not found here is not
    // ours.
    const auto found = FSentRows.constFind(id);
    if (found != FSentRows.constEnd()) ShowRow(*found);
}
