#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

// The slim bar below the log view that finds a pattern without hiding other rows: the
// pattern, "Match Case", how many shown rows hold it and which of them is selected, and a
// short note (wrapping around). It finds nothing itself: the window listens to its signals.
// Enter finds the next row, Shift+Enter the previous one, Esc closes the bar.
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
    void SetNote(const QString& note);
    // Shows the bar with the focus and the pattern selected in its edit.
    void Open();

Q_SIGNALS:
    void PatternChanged();
    void FindNext();
    void FindPrevious();
    void Closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* FEdit;
    QCheckBox* FMatchCase;
    QLabel* FCount;
    QLabel* FNote;
};
