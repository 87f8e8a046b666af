#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The slim bar below the log view that finds a pattern without hiding other rows: the
// pattern, buttons for the previous and the next match, "Match Case", how many shown rows
// hold it and which of them is selected, and a short note (wrapping around). It finds
// nothing itself: the window listens to its signals. Enter finds the next row, Shift+Enter
// the previous one, Esc closes the bar from any of its controls.
class TFindBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFindBar)

public:
    explicit TFindBar(QWidget* parent = nullptr);

    QLineEdit* PatternEdit() const { return FEdit; }
    QString Pattern() const;
    bool MatchCase() const;
    // "N of M"; N is 0 while the selected row holds no match. Empty while no pattern.
    void SetCount(qsizetype number, qsizetype count);
    // What the last step met, beside the count; None clears it.
    enum class TNote
    {
        None,
        NotFound,
        WrappedToTop,
        WrappedToBottom
    };
    void SetNote(TNote note);
    // Shows the bar with the focus and the pattern selected in its edit.
    void Open();

Q_SIGNALS:
    void PatternChanged();
    void FindNext();
    void FindPrevious();
    void Closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Keeps room for the longest note while one shows, so that none is cut.
    void ReserveNoteRoom();

    QLineEdit* FEdit;
    QToolButton* FPrevious;
    QToolButton* FNext;
    QCheckBox* FMatchCase;
    QLabel* FCount;
    QLabel* FNote;
};
