#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace TestSupport {

// Answers the next modal window that comes up while it lives, once: `answer` gets it and
// must close it (accept, reject, click a button). Modal windows run their own event loop,
// so the answer comes from a timer inside that loop.
class TModalAnswer final : public QObject
{
public:
    explicit TModalAnswer(std::function<void(QWidget*)> answer) : FAnswer(std::move(answer))
    {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible() || Answered) return;
            Answered = true;
            FTimer.stop();
            FAnswer(modal);
        });
        FTimer.start(5);
    }

    // Whether a modal window came and was answered.
    bool Answered = false;

    // A message box answered with one of its standard buttons.
    static std::function<void(QWidget*)> Button(QMessageBox::StandardButton button)
    {
        return [button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) {
                modal->close();
                return;
            }
            box->button(button)->click();
        };
    }

private:
    std::function<void(QWidget*)> FAnswer;
    QTimer FTimer;
};

} // namespace TestSupport
