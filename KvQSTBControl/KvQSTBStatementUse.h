#pragma once
// One statement taken from the database object for the length of a scope: taken on
// construction, given back on destruction (on the same thread), so no path forgets
// endQuery.
#include <QSqlQuery>
#include <QVariant>

#include "KvQSTBDatabase.h"

class KvQSTBStatementUse {
public:
    KvQSTBStatementUse(KvQSTBDatabase& db, KvQSTBStatements::SQLStatment number)
        : db_(db),
          connection_(KvQSTBStatements::find(number) &&
                              KvQSTBStatements::find(number)->connection == KvQSTBStatements::Connection::Info
                          ? KvQSTBDatabase::DB_INFO
                          : KvQSTBDatabase::DB_CONF),
          query_(db.getPrepedQuery(connection_, number)) {}
    ~KvQSTBStatementUse() { db_.endQuery(*query_, connection_); }
    KvQSTBStatementUse(const KvQSTBStatementUse&) = delete;
    KvQSTBStatementUse& operator=(const KvQSTBStatementUse&) = delete;

    KvQSTBStatementUse& bind(const char* name, const QVariant& value) {
        query_->bindValue(name, value);
        return *this;
    }
    bool run(const char* tag) { return db_.executeQuery(*query_, tag); }
    bool next() { return query_->next(); }
    QVariant value(int column) const { return query_->value(column); }
    QSqlQuery& query() { return *query_; }

private:
    KvQSTBDatabase& db_;
    QString connection_;
    QSqlQuery* query_;
};
