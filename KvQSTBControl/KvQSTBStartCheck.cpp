/*
 * Turns the database object's verdict into an exit status and one line of text; ending the start
 * is left to the caller.
 */
#include "KvQSTBStartCheck.h"

#include <QString>

#include "KvQSTBDatabase.h"

int checkConfigurationAtStart(KvQSTBDatabase& db, std::FILE* err) {
    QString why;
    if (db.checkConfigurationDatabase(&why)) return 0;
    std::fprintf(err, "stbapp: configuration database /tmp/dvb_conf_1.0.db unusable (%s): not starting\n",
                 why.toLocal8Bit().constData());
    std::fflush(err);
    return kConfigurationUnusableExit;
}
