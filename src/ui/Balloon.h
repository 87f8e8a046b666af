#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

// A balloon message that points at a control: icon, bold title and text. It never takes the
// focus, so the user can go on typing into the control it points at; it hides itself after
// its time, on the next key or mouse click anywhere in the program, or when the window of
// the control moves, resizes or hides. It is kept inside the screen of the control, and
// screen readers are told of it as an alert.
class TBalloon final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBalloon)

public:
    enum class TIcon
    {
        None,
        Information,
        Warning,
        Error
    };

    // The parent owns the balloon; usually the window that holds the controls it points at.
    explicit TBalloon(QWidget* parent);
    ~TBalloon() override;

    // Shows the balloon at the control (replacing what it showed) for `timeoutMs` milliseconds.
    void ShowAt(QWidget* control, TIcon icon, const QString& title, const QString& text, int timeoutMs);

    QWidget* Control() const { return FControl.data(); }
    TIcon Icon() const { return FIcon; }
    QString Title() const;
    QString Text() const;
    int Timeout() const { return FTimer.interval(); }
    // The point of the control that the tail touches, in global coordinates.
    QPoint TipPoint() const { return FTip; }
    // True when the balloon sits below the control (its tail points up).
    bool PointsUp() const { return FPointsUp; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Place();
    QPainterPath Outline() const;
    void WatchInput(bool on);

    QLabel* FIconLabel;
    QLabel* FTitleLabel;
    QLabel* FTextLabel;
    QTimer FTimer;
    QPointer<QWidget> FControl;
    QPointer<QWidget> FControlWindow;
    TIcon FIcon = TIcon::None;
    QPoint FTip;
    int FTailX = 0;
    bool FPointsUp = true;
    bool FWatching = false;
};
