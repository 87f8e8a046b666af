#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

// Which file a handle or a path refers to (device and inode), where the system tells.
struct TFileId
{
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool Known = false;
    bool operator==(const TFileId&) const = default;
};

// The followed file as the reader sees it: opened read-only, existing files only, shared
// with other readers and writers. Failures throw EOrvelleError. Tests wrap a real file
// in a subclass to make a size query or a read fail.
class TPlatformFile
{
public:
    virtual ~TPlatformFile() = default;
    virtual std::uint64_t Size() = 0;
    // Reads up to `count` bytes at `offset`; returns how many were read (fewer at the end).
    virtual std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) = 0;
    // The open file's identity; unknown where the system does not tell (then a path is
    // not followed by name).
    virtual TFileId Id() { return {}; }
};

// What a path names now: a file (its identity), nothing, or unknown (the query failed for
// another reason, or the system does not tell).
struct TPathState
{
    enum TKind
    {
        Unknown,
        Missing,
        Present
    } Kind = Unknown;
    TFileId Id;
};
TPathState ProbePath(const QByteArray& path);

// The bytes of the file name that a text path stands for. On Linux a name is bytes that
// need not be valid UTF-8; text made from such a name shows U+FFFD where its bytes were,
// so the name is found again by comparing each part with the folder's names decoded the
// same way (when exactly one matches). Elsewhere the path as given.
QByteArray ResolveShownPath(const QByteArray& ansiPath);

// Opens the file at an 8-bit path; throws EOrvelleError with the message
// "Cannot open file \"<absolute path>\". <the system's text>", where the text is
// "Not a regular file" for a FIFO, socket or device (following one shows nothing).
std::unique_ptr<TPlatformFile> OpenPlatformFile(const QByteArray& ansiPath);

#ifdef _WIN32
// The system's text for a Windows error code (GetLastError), for the file layer and commands.
QString SystemErrorText(unsigned long code);
#endif
