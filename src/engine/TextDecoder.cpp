/*
 * Turns raw bytes into code-page text, for a stream through Decode and Finish, or for pieces of a
 * file through DecodeAt. The first bytes settle FEncoding; from then on Plain and Utf8 bytes pass
 * through, while UTF-16 bytes gather in FPending, from which ConvertUtf16 takes the complete
 * characters and leaves the rest for the next call. DecodeAt also keeps the offset where the next
 * piece should start, to notice a jump.
 */
#include "engine/TextDecoder.h"

#include "support/CodePage.h"

#include <QString>

#include <algorithm>
#include <utility>

namespace {

const QByteArray Utf8Mark("\xEF\xBB\xBF");
const QByteArray Utf16LEMark("\xFF\xFE");
const QByteArray Utf16BEMark("\xFE\xFF");

// An empty start counts too, so a call that brings no bytes leaves the choice open.
bool MayBecome(const QByteArray& start, const QByteArray& mark)
{
    return start.size() < mark.size() && mark.startsWith(start);
}

} // namespace

TTextDecoder::TEncoding TTextDecoder::EncodingOfMark(QByteArrayView first)
{
    if (first.startsWith(Utf8Mark)) return TEncoding::Utf8;
    if (first.startsWith(Utf16LEMark)) return TEncoding::Utf16LE;
    if (first.startsWith(Utf16BEMark)) return TEncoding::Utf16BE;
    // Bytes too few to hold a mark also end here: Undecided is never returned, so a caller that
    // wants it has to choose it.
    return TEncoding::Plain;
}

QByteArray TTextDecoder::DecodeAt(QByteArray bytes, std::uint64_t offset)
{
    const std::uint64_t mark = FEncoding == TEncoding::Utf8                                         ? 3
                               : FEncoding == TEncoding::Utf16LE || FEncoding == TEncoding::Utf16BE ? 2
                                                                                                    : 0;
    const bool follows = offset == FNextOffset;
    FNextOffset = offset + std::uint64_t(bytes.size());
    if (FEncoding == TEncoding::Undecided) {
        // A file that was empty at first: its first bytes decide, once.
        if (offset == 0 || (follows && !FPending.isEmpty())) return Decode(bytes);
        FEncoding = TEncoding::Plain;
        return std::exchange(FPending, {}) + bytes;
    }
    // After a jump the kept bytes belong to another place; joined to this piece they would shift
    // its code units.
    if (!follows) FPending.clear();
    if (offset < mark) {
        bytes.remove(0, qsizetype(std::min<std::uint64_t>(mark - offset, std::uint64_t(bytes.size()))));
        // The parity below counts from the first byte after the mark: a UTF-16 piece at offset 1
        // loses one byte and goes on as if it started at 2.
        offset = mark;
    }
    if (Passes()) return bytes;
    // A piece that starts in the middle of a code unit drops that unit's second byte.
    if (!follows && (offset - mark) % 2 == 1 && !bytes.isEmpty()) bytes.remove(0, 1);
    FPending.append(bytes);
    return ConvertUtf16(false);
}

QByteArray TTextDecoder::Decode(QByteArrayView bytes)
{
    if (Passes()) return bytes.toByteArray();
    FPending.append(bytes);
    if (FEncoding == TEncoding::Undecided) {
        if (FPending.startsWith(Utf8Mark)) {
            FPending.remove(0, Utf8Mark.size());
            FEncoding = TEncoding::Utf8;
        } else if (FPending.startsWith(Utf16LEMark)) {
            FPending.remove(0, Utf16LEMark.size());
            FEncoding = TEncoding::Utf16LE;
        } else if (FPending.startsWith(Utf16BEMark)) {
            FPending.remove(0, Utf16BEMark.size());
            FEncoding = TEncoding::Utf16BE;
        } else if (MayBecome(FPending, Utf8Mark) || MayBecome(FPending, Utf16LEMark) ||
                   MayBecome(FPending, Utf16BEMark)) {
            return {};
        } else {
            FEncoding = TEncoding::Plain;
        }
        if (Passes()) return std::exchange(FPending, {});
    }
    return ConvertUtf16(false);
}

QByteArray TTextDecoder::Finish()
{
    if (FEncoding == TEncoding::Utf16LE || FEncoding == TEncoding::Utf16BE) return ConvertUtf16(true);
    // A mark that was begun but not completed, such as a lone 0xEF, comes out unchanged.
    return std::exchange(FPending, {});
}

QByteArray TTextDecoder::ConvertUtf16(bool final)
{
    const bool little = FEncoding == TEncoding::Utf16LE;
    // Five waiting bytes make two units; the fifth stays in FPending for its other half.
    qsizetype units = FPending.size() / 2;
    const auto unitAt = [&](qsizetype i) {
        const auto a = static_cast<unsigned char>(FPending[2 * i]);
        const auto b = static_cast<unsigned char>(FPending[2 * i + 1]);
        // Bytes 41 00 give 0x0041 in little-endian order, as 00 41 do in big-endian.
        return char16_t(little ? a | b << 8 : b | a << 8);
    };
    // A high surrogate waits for the low one that completes it.
    if (!final && units > 0 && unitAt(units - 1) >= 0xD800 && unitAt(units - 1) <= 0xDBFF) --units;
    QString text(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i)
        text[i] = QChar(unitAt(i));
    FPending.remove(0, units * 2);
    // An odd byte at the very end cannot make a character.
    if (final) FPending.clear();
    return CodePage::ToAnsi(text);
}
