#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>

#include <memory>
#include <optional>

class QComboBox;
class TFormValidator;

// Asks for a command line to follow, offering the last ones in a drop-down. An empty line
// is refused with the validator's look and keeps the dialog open.
class TFollowCommandDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFollowCommandDialog)

public:
    // `recent`: command lines (ANSI), newest first.
    explicit TFollowCommandDialog(const QList<QByteArray>& recent, QWidget* parent = nullptr);
    ~TFollowCommandDialog() override;

    // The command line as typed (ANSI), once accepted.
    QByteArray Command() const;
    // While a source is open: whether the command goes in a new tab (true) or in the current
    // source's place (false); nothing when the user cancelled.
    static std::optional<bool> AskNewTab(QWidget* parent);

private:
    void AcceptIfValid();

    QComboBox* CommandEdit = nullptr;
    std::unique_ptr<TFormValidator> FValidator;
};
