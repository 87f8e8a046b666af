#include "support/CodePage.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace CodePage {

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

QString FromAnsi(QByteArrayView bytes)
{
    if (bytes.isEmpty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()),
                        n);
    return out;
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

QString FromAnsi(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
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

QByteArray NormalizeAnsi(QByteArray bytes)
{
    if (IsValidAnsi(bytes)) return bytes;
    return ToAnsi(FromAnsi(bytes));
}

} // namespace CodePage
