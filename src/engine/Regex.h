#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// One PCRE2 pattern over 8-bit text, compiled the way the filter and the rules need:
// no compile options, character tables of the user's LC_CTYPE, matching with
// PCRE2_NOTEMPTY, JIT where available. Not thread-safe: one instance per thread.
class TRegex final
{
public:
    TRegex();
    explicit TRegex(QByteArrayView pattern);
    ~TRegex();
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;
    TRegex(TRegex&&) noexcept;
    TRegex& operator=(TRegex&&) noexcept;

    // Drops any compiled form and compiles the pattern. An empty pattern does not compile.
    bool Compile(QByteArrayView pattern);

    bool IsCompiled() const { return FCode != nullptr; }
    const QByteArray& Pattern() const { return FPattern; }

    // PCRE2's own English text for the last failed compile, and the offset in bytes from 0.
    const QString& ErrorText() const { return FErrorText; }
    qsizetype ErrorOffset() const { return FErrorOffset; }

    // One unanchored search over the whole subject. Empty subjects, a pattern that did
    // not compile and engine errors all count as no match.
    bool Matches(QByteArrayView subject) const;

private:
    struct Code;
    void Reset();

    QByteArray FPattern;
    QString FErrorText;
    qsizetype FErrorOffset = -1;
    Code* FCode = nullptr;
};
