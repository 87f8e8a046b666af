#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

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
        Plain, // no mark
        Utf8,  // a UTF-8 mark
        Utf16LE,
        Utf16BE
    };

    // A stream's decoder decides by the first bytes it is given; a file's is told what the
    // file's first bytes say (EncodingOfMark), as its pieces may start anywhere, unless the
    // file has too few bytes yet (then its piece at offset 0 decides).
    explicit TTextDecoder(TEncoding encoding = TEncoding::Undecided) : FEncoding(encoding) {}
    static TEncoding EncodingOfMark(QByteArrayView first);

    // The text of the next bytes of a stream; empty while they wait.
    QByteArray Decode(QByteArrayView bytes);
    // The stream ended: what waited, as it is.
    QByteArray Finish();
    // The text of a piece of a file that starts at `offset`. Pieces usually follow one
    // another; one that does not (after a gap, or read again from the start) starts afresh,
    // on a character boundary by the offset. The mark itself is dropped.
    QByteArray DecodeAt(QByteArray bytes, std::uint64_t offset);
    // True once the bytes pass as they are (no mark, or a UTF-8 one already dropped).
    bool Passes() const { return FEncoding == TEncoding::Plain || FEncoding == TEncoding::Utf8; }
    TEncoding Encoding() const { return FEncoding; }

private:
    QByteArray ConvertUtf16(bool final);

    TEncoding FEncoding = TEncoding::Undecided;
    QByteArray FPending;
    std::uint64_t FNextOffset = 0;
};
