#include "engine/PlatformFile.h"

#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
QString SystemErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = n > 0 ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString::number(code);
    LocalFree(buffer);
    return text;
}
#endif

namespace {

QString AbsolutePath(const QByteArray& ansiPath)
{
    const QString path = CodePage::FromAnsi(ansiPath);
    if (path.isEmpty()) return path;
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

QString NotRegularText()
{
    return TranslateText(QStringLiteral("Not a regular file"));
}

[[noreturn]] void ThrowOpenError(const QByteArray& ansiPath, const QString& systemText)
{
    throw EOrvelleError(
        FormatText(QStringLiteral("Cannot open file \"%s\". %s"), AbsolutePath(ansiPath), systemText));
}

#ifdef _WIN32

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
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        ThrowOpenError(ansiPath, NotRegularText());
    }
    return std::make_unique<TWin32File>(handle);
}

TPathState ProbePath(const QByteArray&)
{
    return {};
}

QByteArray ResolveShownPath(const QByteArray& ansiPath)
{
    return ansiPath;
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

    TFileId Id() override
    {
        struct stat info
        {
        };
        if (::fstat(FFd, &info) != 0) return {};
        return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), true};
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

std::unique_ptr<TPlatformFile> OpenPlatformFile(const QByteArray& shownPath)
{
    const QByteArray ansiPath = ResolveShownPath(shownPath);
    // O_NONBLOCK keeps a FIFO from blocking the open until a writer appears.
    const int fd = ::open(ansiPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) ThrowOpenError(shownPath, SystemErrorText(errno));
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // Windows refuses to open a folder as a file; do the same rather than follow nothing.
        const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        ThrowOpenError(shownPath, SystemErrorText(code));
    }
    if (!S_ISREG(info.st_mode)) {
        // A FIFO, socket or device has no size to follow: it would show nothing, ever.
        ::close(fd);
        ThrowOpenError(shownPath, NotRegularText());
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<TPosixFile>(fd);
}

TPathState ProbePath(const QByteArray& path)
{
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) == 0)
        return {TPathState::Present, {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), true}};
    return {errno == ENOENT || errno == ENOTDIR ? TPathState::Missing : TPathState::Unknown, {}};
}

QByteArray ResolveShownPath(const QByteArray& ansiPath)
{
    static const QByteArray replacement("\xEF\xBF\xBD");
    struct stat info
    {
    };
    if (!ansiPath.contains(replacement) || ::lstat(ansiPath.constData(), &info) == 0) return ansiPath;
    QByteArray resolved = ansiPath.startsWith('/') ? QByteArray("/") : QByteArray();
    for (const QByteArray& part : ansiPath.split('/')) {
        if (part.isEmpty()) continue;
        const QByteArray prefix = resolved.isEmpty() || resolved.endsWith('/') ? resolved : resolved + '/';
        QByteArray candidate = prefix + part;
        if (part.contains(replacement) && ::lstat(candidate.constData(), &info) != 0) {
            DIR* const folder = ::opendir(resolved.isEmpty() ? "." : resolved.constData());
            if (folder == nullptr) return ansiPath;
            const QString wanted = CodePage::FromAnsi(part);
            int matches = 0;
            while (const dirent* entry = ::readdir(folder)) {
                const QByteArray name(entry->d_name);
                if (CodePage::FromAnsi(name) == wanted && ++matches == 1) candidate = prefix + name;
            }
            ::closedir(folder);
            if (matches != 1) return ansiPath;
        }
        resolved = candidate;
    }
    return resolved;
}

#endif
