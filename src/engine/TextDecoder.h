#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Turns a source's bytes into text in the system code page, by the byte-order mark at its
// start: UTF-8 (the mark dropped), UTF-16LE or UTF-16BE (converted), or none (the bytes as
// they are). The choice is made once, from the first bytes, and never again. A character
// split between two calls (a UTF-16 code unit, or a surrogate pair) waits for its rest, so
// that it arrives whole; so do first bytes that may still become a mark.
class TTextDecoder final
{
public:
    enum class TEncoding
    {
        Undecided,
        Plain,
        Utf16LE,
        Utf16BE
    };

    // The text of the next bytes; empty while they wait.
    QByteArray Decode(QByteArrayView bytes);
    // The source ended: what waited, as it is.
    QByteArray Finish();
    // True once the bytes pass as they are (no mark, or a UTF-8 one already dropped).
    bool Passes() const { return FEncoding == TEncoding::Plain; }
    TEncoding Encoding() const { return FEncoding; }

private:
    QByteArray ConvertUtf16(bool final);

    TEncoding FEncoding = TEncoding::Undecided;
    QByteArray FPending;
};
