#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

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
};

// Opens the file at an 8-bit path; throws EOrvelleError with the message
// "Cannot open file \"<absolute path>\". <the system's text>".
std::unique_ptr<TPlatformFile> OpenPlatformFile(const QByteArray& ansiPath);
