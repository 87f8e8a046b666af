#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Conversions between wide text and the system's 8-bit ("ANSI") code page: the active
// code page on Windows, UTF-8 elsewhere. Every place that turns wide text into the bytes
// that patterns are matched against, or back, goes through these.
namespace CodePage {

QByteArray ToAnsi(QStringView text);
// A NUL byte becomes U+2400 (the symbol for NUL), so that it shows and never cuts text.
QString FromAnsi(QByteArrayView bytes);

// The bytes that ToAnsi(FromAnsi(bytes)) gives, computed cheaply when the bytes are
// already valid in the code page (the usual case).
QByteArray NormalizeAnsi(QByteArray bytes);

// True when every byte sequence is a valid character of the code page.
bool IsValidAnsi(QByteArrayView bytes);

// Where to cut a run of bytes no later than `limit` so that the piece before the cut does
// not end in the middle of a multi-byte character (which would garble it in both pieces).
qsizetype SafeCut(QByteArrayView bytes, qsizetype limit);

// How many bytes at the end are the start of a character whose other bytes are still to
// come (a writer flushed in the middle of it): at most 3 in UTF-8, 1 in a double-byte
// code page. Bytes that can never start a character are not held back.
qsizetype IncompleteTail(QByteArrayView bytes);

// The first position at or after `from` where a character starts, for a piece of text
// that was taken from the middle of a longer one.
qsizetype CharStartAtOrAfter(QByteArrayView bytes, qsizetype from);

} // namespace CodePage
