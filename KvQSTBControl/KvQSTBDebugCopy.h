#pragma once
// The file steps of the debug export. The sources are the box's own files (host paths);
// everything written goes into one folder of the USB disk, which is anybody's: the folder
// is reached from the disk's mount point one level at a time without following a link
// (O_NOFOLLOW, openat), its real path must lie under the mount point's, and each file is
// written as a new file in that folder and renamed over its name. A link, FIFO or folder
// standing at a name on the way is refused, and a hard link of a box file at a file's
// name is replaced, never written through: nothing outside the folder changes.
//
// Each step reports what went wrong in *why (naming the file) and returns false; nothing
// here runs a shell. Any thread; one Folder per thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace KvQSTBDebugCopy {

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder `levels` below the disk mounted at mountPoint (host path), creating
    // the last level when it is missing (one folder, no parents).
    bool open(const QString& mountPoint, const QStringList& levels, QString* why);
    bool isOpen() const { return fd_ >= 0; }
    // The folder's host path, for messages.
    const QString& path() const { return path_; }

    // The bytes as the file `name` in the folder.
    bool write(const QString& name, const QByteArray& bytes, QString* why) const;
    // A byte copy of the (box's own) file at source as the file `name`.
    bool copy(const QString& source, const QString& name, QString* why) const;

    // For a writer that needs a path (SQLite): a new, empty file in the folder with a name
    // of its own; its host path, or empty. commit() renames it to `name`, discard() removes it.
    QString startFile(QString* why) const;
    bool commit(const QString& file, const QString& name, QString* why) const;
    void discard(const QString& file) const;
    // Removes the regular file `name` (an export's earlier copy that this one cannot replace).
    void remove(const QString& name) const;

private:
    bool refusedAt(const QString& name, QString* why) const;
    int fd_ = -1;
    QString path_;      // as given
    QString realPath_;  // with every link resolved
};

// Runs the sqlite3 tool on the database with "PRAGMA integrity_check(10);" and writes what
// it prints, its complaints included, as the report `name`.
bool integrityReport(const QString& database, const Folder& folder, const QString& name, QString* why);
// A consistent copy of an SQLite database (through SQLite, so a write in progress cannot
// tear it) as `name`; a file SQLite cannot read is copied byte for byte, as the fault may be
// just that. With blank (the configuration database) the parental PIN and the users'
// passwords are blanked and the copy rebuilt in memory before anything reaches the disk,
// and a file that cannot be read as a database is not copied at all.
bool copyDatabase(const QString& database, const Folder& folder, const QString& name, bool blank, QString* why);
// The text in UTF-8 and a line end as `name`.
bool writeText(const Folder& folder, const QString& name, const QString& text, QString* why);

}  // namespace KvQSTBDebugCopy
