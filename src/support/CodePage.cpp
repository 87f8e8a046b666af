#include "support/CodePage.h"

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
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

bool IsValidAnsi(QByteArrayView bytes)
{
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), nullptr, 0) > 0 ||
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
    if (limit >= bytes.size()) return bytes.size();
    if (limit <= 0) return 0;
    // Back up over continuation bytes (10xxxxxx) to the start of the character that
    // straddles the limit; give up after 3, which is not valid UTF-8 anyway.
    qsizetype cut = limit;
    for (int back = 0; back < 4 && cut > 0; ++back) {
        if ((static_cast<unsigned char>(bytes[cut]) & 0xC0) != 0x80) return cut;
        --cut;
    }
    return limit;
}

#endif

QByteArray NormalizeAnsi(QByteArray bytes)
{
    if (IsValidAnsi(bytes)) return bytes;
    return ToAnsi(FromAnsi(bytes));
}

} // namespace CodePage
