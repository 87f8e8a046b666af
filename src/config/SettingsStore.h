#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

class QSettings;

// The tree of groups and named values that everything surviving a restart goes through.
// Paths name a value after their last backslash, relative to the root; doubled
// separators are ignored. On Windows the root lies in HKEY_CURRENT_USER (strings as
// REG_SZ, integers as REG_DWORD); elsewhere it is an INI file in the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config), named after the root's last segment:
// "Software\Orvelle" is kept in Orvelle/Orvelle.conf.
//
// Until a root is set the store is closed: reads find nothing and writes go nowhere. An INI
// file that exists but is not a regular file (a named pipe, a folder, a device) leaves the
// store closed too, said once on standard error: reading it could wait for ever.
// Reads never fail loudly: a missing value, or one of a kind that cannot be converted,
// reads as std::nullopt, and callers keep what they had. Writes are collected in memory
// and reach the disk on Flush(); the INI file is then replaced as a whole (written to a
// temporary file and renamed), so a crash during a save leaves the previous file intact.
class TSettingsStore final
{
public:
    TSettingsStore();
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // Opens the store under `root` (for example "Software\Orvelle"); an empty root closes
    // it. The configuration folder is looked up here, not earlier.
    void SetRoot(const QString& root);
    const QString& Root() const { return FRoot; }
    bool IsOpen() const { return FSettings != nullptr; }
    // The INI file or the registry key the store reads and writes; empty while closed.
    QString Location() const;
    // The INI file that `root` is kept in on platforms without a registry.
    static QString IniFileFor(const QString& root);

    std::optional<QString> ReadString(const QString& path) const;
    // An integer value, or a string holding a number as the number fields of the program
    // read it (decimal, or hexadecimal after "$" or "0x"); 32 bits, two's complement.
    std::optional<std::int32_t> ReadInteger(const QString& path) const;
    // "TRUE", "YES", "Y" / "FALSE", "NO", "N" in any letter case, else an integer (non-zero
    // is true).
    std::optional<bool> ReadBoolean(const QString& path) const;
    bool ValueExists(const QString& path) const;
    bool GroupExists(const QString& path) const;
    QStringList ChildValues(const QString& group) const;
    QStringList ChildGroups(const QString& group) const;

    // Groups are created by the first value written into them.
    void WriteString(const QString& path, const QString& value);
    void WriteInteger(const QString& path, std::int32_t value);
    void WriteBoolean(const QString& path, bool value); // "TRUE" or "FALSE"
    void DeleteValue(const QString& path);
    void DeleteGroup(const QString& group);

    // Writes what changed. When the file cannot be written, what it held before stays as
    // it was, the changes stay in memory for the next attempt, and the first failure is
    // reported once on standard error naming the file. Returns whether everything was written.
    bool Flush();
    bool WriteFailed() const { return FWriteFailed; }

private:
    static QString Key(const QString& path);
    std::optional<QVariant> Raw(const QString& path) const;

    QString FRoot;
    std::unique_ptr<QSettings> FSettings;
    bool FWriteFailed = false;
};
