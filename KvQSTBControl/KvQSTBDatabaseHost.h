#pragma once
// What the database object asks of the rest of the application when a database fails:
// the restore of the stored information and guide files by the core (through the
// control front), and the end of the application. The database object calls both on
// the GUI thread (it posts there from any thread) and at most once per restore; the
// host answers a restore later with KvQSTBDatabase::restoreFinished, on the GUI thread.
//
// The control front implements this and the product's wiring (KvQSTBWiring) registers it
// with KvQSTBDatabase::setHost; the front withdraws when it goes. Tests give their own.

class QString;

class KvQSTBDatabaseHost {
public:
    virtual ~KvQSTBDatabaseHost() = default;
    // Asks the core to copy the stored files of mask (2 information database, 4 guide
    // file) back into /tmp. Returns false when the request could not be handed over.
    virtual bool requestDatabaseRestore(int mask) = 0;
    // Ends the application with the exit code; returns to the caller, the event loop ends.
    virtual void requestExit(int code, const QString& why) = 0;
};
