#pragma once

#include <QObject>

class QTimer;
class QWidget;
class TFindBar;
class TFormValidator;
class TLogView;
class TWorkspace;

// What the find bar does: a pattern searched in the current tab's rows without hiding any, the
// count of shown rows that hold it, stepping from one to the next, and the find shortcuts. The
// window tells it when another tab becomes current and when the found rows change.
class TFindControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFindControl)

public:
    // Adds the find commands to `window`; none of the others is owned, and all must outlive it.
    TFindControl(QWidget* window, TFindBar& bar, TLogView& view, TWorkspace& workspace,
                 TFormValidator& validator);

    // Ctrl+Shift+F: shows the find bar with its pattern selected.
    void Open();
    // Another tab is current: the find goes on with its rows.
    void CurrentChanged();
    // The current tab's found rows changed: a waiting step is taken, the count follows.
    void FoundChanged();
    // Whether a found row holds the view: auto scroll waits meanwhile.
    bool HoldsView() const;

private:
    void Close();
    // The find bar's pattern in the current tab's session.
    void ApplyPattern();
    // Enter or F3 (Shift for the previous one): selects the next shown row that holds the
    // pattern and scrolls it into sight, wrapping around at the ends.
    void Step(bool forward);
    void UpdateCount();

    TFindBar& FBar;
    TLogView& FView;
    TWorkspace& FWorkspace;
    TFormValidator& FValidator;
    QTimer* FCountTimer;  // the count follows found rows at most this often
    int FPendingStep = 0; // +1 or -1 while a step waits for rows being searched
    bool FWarning = false;
};
