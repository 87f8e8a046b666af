#include "support/CodePage.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace CodePage {

QString DecodeAnsi(QByteArrayView bytes);

#ifdef _WIN32

QByteArray ToAnsi(QStringView text)
{
    if (text.isEmpty()) return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray out(n, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

QString DecodeAnsi(QByteArrayView bytes)
{
    if (bytes.isEmpty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()),
                        n);
    return out;
}

qsizetype IncompleteTail(QByteArrayView bytes)
{
    CPINFO info{};
    if (bytes.isEmpty() || !GetCPInfo(CP_ACP, &info) || info.MaxCharSize <= 1) return 0;
    // A byte that is no lead byte ends a character, so the lead bytes after the last of
    // them pair up; an odd count leaves the last one waiting for its trail byte.
    qsizetype leads = 0;
    for (qsizetype i = bytes.size(); i-- > 0 && IsDBCSLeadByte(BYTE(bytes[i]));)
        ++leads;
    return leads % 2;
}

bool IsValidAnsi(QByteArrayView bytes)
{
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), nullptr, 0) >
               0 ||
           bytes.isEmpty();
}

qsizetype SafeCut(QByteArrayView bytes, qsizetype limit)
{
    if (limit >= bytes.size()) return bytes.size();
    CPINFO info{};
    if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize <= 1) return limit;
    // Double-byte code pages: walk from the start, stepping over lead bytes.
    qsizetype i = 0;
    while (i < limit) {
        const qsizetype step = IsDBCSLeadByte(BYTE(bytes[i])) ? 2 : 1;
        if (i + step > limit) break;
        i += step;
    }
    return i;
}

qsizetype CharStartAtOrAfter(QByteArrayView bytes, qsizetype from)
{
    // A double-byte code page cannot tell a trail byte from a lead byte in mid-text.
    return std::clamp<qsizetype>(from, 0, bytes.size());
}

#else

QByteArray ToAnsi(QStringView text)
{
    return text.toUtf8();
}

QString DecodeAnsi(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

qsizetype IncompleteTail(QByteArrayView bytes)
{
    // Back over continuation bytes to the lead byte of the last character, and hold the
    // bytes from there when the lead byte announces more than are present.
    const qsizetype n = bytes.size();
    qsizetype start = n;
    while (start > 0 && n - start < 3 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return 0;
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    if (lead < 0xC2 || lead > 0xF4) return 0; // ASCII, a continuation or a byte that starts nothing
    const qsizetype need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const qsizetype have = n - (start - 1);
    return have < need ? have : 0;
}

bool IsValidAnsi(QByteArrayView bytes)
{
    return bytes.isValidUtf8();
}

qsizetype SafeCut(QByteArrayView bytes, qsizetype limit)
{
    limit = std::clamp<qsizetype>(limit, 0, bytes.size());
    // Find the lead byte of the last character before the limit (at most 3 continuation
    // bytes back) and keep it only when all of its bytes are there.
    qsizetype start = limit;
    while (start > 0 && limit - start < 3 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return limit;
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    if (lead < 0xC0) return limit;
    const qsizetype need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return limit - (start - 1) < need ? start - 1 : limit;
}

qsizetype CharStartAtOrAfter(QByteArrayView bytes, qsizetype from)
{
    qsizetype at = std::clamp<qsizetype>(from, 0, bytes.size());
    for (int skipped = 0; skipped < 3 && at < bytes.size(); ++skipped, ++at)
        if ((static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80) break;
    return at;
}

#endif

QString FromAnsi(QByteArrayView bytes)
{
    QString text = DecodeAnsi(bytes);
    if (bytes.contains('\0')) text.replace(QChar(0), QChar(0x2400));
    return text;
}

QByteArray NormalizeAnsi(QByteArray bytes)
{
    if (IsValidAnsi(bytes)) return bytes;
    return ToAnsi(DecodeAnsi(bytes));
}

} // namespace CodePage
