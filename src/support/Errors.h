#pragma once

#include <QString>

#include <stdexcept>

// The program's failures are exceptions carrying a user-readable message.
class EOrvelleError : public std::runtime_error
{
public:
    explicit EOrvelleError(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message)
    {
    }
    const QString& Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};
