#pragma once
// A box root with the shipped configuration database and a swept information database,
// the database object on it, and a host that restores the stored copies the way the
// core does. One Qt application per test program (the object posts to the GUI thread).
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "KvQSTBDatabase.h"
#include "KvQSTBSystem.h"
#include "testing/box_root_test.h"

namespace stb::test {

class RestoringHost : public KvQSTBDatabaseHost {
public:
    std::string root;
    int restores = 0, exits = 0, lastExitCode = -1;
    QString lastExitWhy;
    bool requestDatabaseRestore(int mask) override;
    void requestExit(int code, const QString& why) override;
};

class DatabaseTest : public BoxRootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs the GUI thread's posted work until done() holds (bounded only against a hang).
    bool waitFor(const std::function<bool()>& done);
    // Every critical line logged since the test began.
    static QStringList log();
    // What sqlite3 prints for the query on a database of the box (trailing line breaks
    // taken off).
    std::string sqlite(const std::string& query, const std::string& boxFile = "/tmp/dvb_conf_1.0.db") const;

    KvQSTBDatabase* db = nullptr;
    RestoringHost host;
    KvQSTBSystem system;  // the settings object's fields, installed as runTime
};

}  // namespace stb::test
