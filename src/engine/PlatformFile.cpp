#include "engine/PlatformFile.h"

#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString AbsolutePath(const QByteArray& ansiPath)
{
    const QString path = CodePage::FromAnsi(ansiPath);
    if (path.isEmpty()) return path;
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

[[noreturn]] void ThrowOpenError(const QByteArray& ansiPath, const QString& systemText)
{
    throw EOrvelleError(
        FormatText(QStringLiteral("Cannot open file \"%s\". %s"), AbsolutePath(ansiPath), systemText));
}

#ifdef _WIN32

QString SystemErrorText(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = n > 0 ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString::number(code);
    LocalFree(buffer);
    return text;
}

class TWin32File final : public TPlatformFile
{
public:
    explicit TWin32File(HANDLE handle) : FHandle(handle) {}
    ~TWin32File() override { CloseHandle(FHandle); }

    std::uint64_t Size() override
    {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(FHandle, &size)) throw EOrvelleError(SystemErrorText(GetLastError()));
        return std::uint64_t(size.QuadPart);
    }

    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) override
    {
        LARGE_INTEGER position{};
        position.QuadPart = LONGLONG(offset);
        if (!SetFilePointerEx(FHandle, position, nullptr, FILE_BEGIN))
            throw EOrvelleError(SystemErrorText(GetLastError()));
        std::size_t done = 0;
        while (done < count) {
            const DWORD want = DWORD(std::min<std::size_t>(count - done, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(FHandle, buffer + done, want, &got, nullptr))
                throw EOrvelleError(SystemErrorText(GetLastError()));
            if (got == 0) break;
            done += got;
        }
        return done;
    }

private:
    HANDLE FHandle;
};

} // namespace

std::unique_ptr<TPlatformFile> OpenPlatformFile(const QByteArray& ansiPath)
{
    const std::wstring wide = CodePage::FromAnsi(ansiPath).toStdWString();
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) ThrowOpenError(ansiPath, SystemErrorText(GetLastError()));
    return std::make_unique<TWin32File>(handle);
}

#else

QString SystemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

class TPosixFile final : public TPlatformFile
{
public:
    explicit TPosixFile(int fd) : FFd(fd) {}
    ~TPosixFile() override { ::close(FFd); }

    std::uint64_t Size() override
    {
        struct stat info
        {
        };
        if (::fstat(FFd, &info) != 0) throw EOrvelleError(SystemErrorText(errno));
        return std::uint64_t(info.st_size);
    }

    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) override
    {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(FFd, buffer + done, count - done, off_t(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                throw EOrvelleError(SystemErrorText(errno));
            }
            if (got == 0) break;
            done += std::size_t(got);
        }
        return done;
    }

private:
    int FFd;
};

} // namespace

std::unique_ptr<TPlatformFile> OpenPlatformFile(const QByteArray& ansiPath)
{
    // O_NONBLOCK keeps a FIFO from blocking the open until a writer appears.
    const int fd = ::open(ansiPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) ThrowOpenError(ansiPath, SystemErrorText(errno));
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // Windows refuses to open a folder as a file; do the same rather than follow nothing.
        const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        ThrowOpenError(ansiPath, SystemErrorText(code));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<TPosixFile>(fd);
}

#endif
