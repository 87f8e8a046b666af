#include "engine/TextDecoder.h"

#include "support/CodePage.h"

#include <QString>

#include <utility>

namespace {

const QByteArray Utf8Mark("\xEF\xBB\xBF");
const QByteArray Utf16LEMark("\xFF\xFE");
const QByteArray Utf16BEMark("\xFE\xFF");

bool MayBecome(const QByteArray& start, const QByteArray& mark)
{
    return start.size() < mark.size() && mark.startsWith(start);
}

} // namespace

QByteArray TTextDecoder::Decode(QByteArrayView bytes)
{
    if (FEncoding == TEncoding::Plain) return bytes.toByteArray();
    FPending.append(bytes);
    if (FEncoding == TEncoding::Undecided) {
        if (FPending.startsWith(Utf8Mark)) {
            FPending.remove(0, Utf8Mark.size());
            FEncoding = TEncoding::Plain;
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
        if (FEncoding == TEncoding::Plain) return std::exchange(FPending, {});
    }
    return ConvertUtf16(false);
}

QByteArray TTextDecoder::Finish()
{
    if (FEncoding == TEncoding::Utf16LE || FEncoding == TEncoding::Utf16BE) return ConvertUtf16(true);
    return std::exchange(FPending, {});
}

QByteArray TTextDecoder::ConvertUtf16(bool final)
{
    const bool little = FEncoding == TEncoding::Utf16LE;
    qsizetype units = FPending.size() / 2;
    const auto unitAt = [&](qsizetype i) {
        const auto a = static_cast<unsigned char>(FPending[2 * i]);
        const auto b = static_cast<unsigned char>(FPending[2 * i + 1]);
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
