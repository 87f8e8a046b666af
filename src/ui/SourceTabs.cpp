#include "ui/SourceTabs.h"

#include "session/FollowSession.h"
#include "session/Workspace.h"
#include "support/Translation.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>

TSourceTabs::TSourceTabs(QWidget* parent) : QTabBar(parent)
{
    setDocumentMode(true);
    setTabsClosable(true);
    setExpanding(false);
    setElideMode(Qt::ElideMiddle);
    setUsesScrollButtons(true);
    // Reached by its shortcuts: the Tab order of the window stays as it was without tabs.
    setFocusPolicy(Qt::NoFocus);
}

QTabBar::ButtonPosition TSourceTabs::CountSide() const
{
    const auto closeSide =
        ButtonPosition(style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, this));
    return closeSide == LeftSide ? RightSide : LeftSide;
}

int TSourceTabs::AddSource(const QString& shortName, const QString& title)
{
    const int index = count();
    InsertSource(index, shortName, title, true);
    return index;
}

void TSourceTabs::InsertSource(int index, const QString& shortName, const QString& title, bool closable)
{
    index = insertTab(index, shortName);
    if (!closable) {
        const auto closeSide =
            ButtonPosition(style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, this));
        if (QWidget* close = tabButton(index, closeSide)) {
            setTabButton(index, closeSide, nullptr);
            close->deleteLater();
        }
    }
    auto* count = new QLabel(this);
    count->setObjectName(QStringLiteral("UnseenCount"));
    count->setContentsMargins(2, 0, 2, 0);
    // Room for one digit even when blank, so that tabs do not shift as the current one changes.
    count->setMinimumWidth(count->fontMetrics().horizontalAdvance(u'0') + 4);
    count->setAlignment(Qt::AlignCenter);
    setTabButton(index, CountSide(), count);
    SetSource(index, shortName, title);
    SetUnseen(index, 0);
}

void TSourceTabs::SetSource(int index, const QString& shortName, const QString& title)
{
    if (tabText(index) != shortName) setTabText(index, shortName);
    setTabToolTip(index, title);
}

void TSourceTabs::SetUnseen(int index, qsizetype rows)
{
    auto* count = qobject_cast<QLabel*>(tabButton(index, CountSide()));
    if (count == nullptr) return;
    // The tab in sight has nothing unseen: a "0" on it would be noise.
    const bool hidden = index != currentIndex();
    const QString text = hidden ? QString::number(rows) : QString();
    const bool bold = hidden && rows > 0;
    if (count->text() == text && count->font().bold() == bold) return;
    count->setText(text);
    QFont font = count->font();
    font.setBold(bold);
    count->setFont(font);
    count->adjustSize();
    // The bar measures a tab's buttons only when it lays the tab out: a wider count would
    // otherwise squeeze the name.
    setTabText(index, tabText(index));
}

qsizetype TSourceTabs::Unseen(int index) const
{
    const auto* count = qobject_cast<const QLabel*>(tabButton(index, CountSide()));
    return count != nullptr ? count->text().toLongLong() : 0;
}

void TSourceTabs::ShowSources(const TWorkspace& workspace, const QString& programTitle)
{
    const QSignalBlocker blocker(this);
    // First, since the current tab's count is shown blank.
    setCurrentIndex(int(workspace.CurrentIndex()));
    for (qsizetype index = 0; index < workspace.Count(); ++index) {
        const TWorkspace::TSource& source = workspace.At(index);
        const bool open = source.Session->IsOpen();
        const QString title =
            workspace.IsMerged(index)
                ? TranslateText(QStringLiteral("Every source's rows, in the order they arrived"))
                : programTitle + QStringLiteral(" [") + source.Name + u']';
        SetSource(int(index), open ? workspace.TabName(index) : QString(), open ? title : QString());
        SetUnseen(int(index), source.Unseen);
    }
    setVisible(workspace.Count() >= 2);
}
