// stb-installed: ends a first installation on a box root whose air was swept (sivra-scan),
// as the installation does once its scan is through: the swept services become the user
// channel list, numbered by their logical channel numbers, the swept network becomes the
// preferred provider and "initialScan" becomes "Done", so that stbapp starts on live TV.
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KvQSTBDatabase.h"
#include "KvQSTBStartCheck.h"
#include "KvQSTBSystem.h"
#include "air/network_truth.h"

namespace {

// The stream is the caller's choice: stdout when help was asked for, stderr after a refused
// argument.
void usage(std::FILE* out) {
    std::fprintf(
        out,
        "Usage: stb-installed --root DIR [--provider NAME]\n"
        "Ends a first installation on the box root DIR, whose air was swept with sivra-scan:\n"
        "the swept services become the user channel list in logical-number order, NAME (by\n"
        "default \"%s\", the generated network) the preferred provider, and the\n"
        "setting \"initialScan\" \"Done\", so that stbapp starts on live TV.\n"
        "  --root DIR       the box root\n"
        "  --provider NAME  the network whose numbers come first\n"
        "  --help           this text\n"
        "Exit status: 0 done, 1 the databases under DIR could not be used, 2 a refused argument.\n",
        stb::air::syntheticNetwork().name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    QString provider = QString::fromStdString(stb::air::syntheticNetwork().name);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            usage(stdout);
            return 0;
        }
        // An option standing last has no value to take and falls through to the error below, which
        // words that case differently from an unknown argument.
        if ((a == "--root" || a == "--provider") && i + 1 < argc) {
            if (a == "--root") root = argv[++i];
            else provider = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "stb-installed: %s: %s\n", a.c_str(),
                     a == "--root" || a == "--provider" ? "needs a value" : "unknown argument");
        usage(stderr);
        return 2;
    }
    if (root.empty()) {
        std::fprintf(stderr, "stb-installed: --root DIR is needed\n");
        return 2;
    }
    // Tested before the database object is made, so a root that was never swept ends with status 1
    // and a hint, its settings untouched.
    if (::access((root + "/tmp/dvb_info.db").c_str(), R_OK) != 0) {
        std::fprintf(stderr, "stb-installed: %s/tmp/dvb_info.db: no channel database; sweep the air first (sivra-scan --root %s)\n",
                     root.c_str(), root.c_str());
        return 1;
    }
    ::setenv("STB_ROOT", root.c_str(), 1);
    QCoreApplication app(argc, argv);
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    int status = 0;
    // Any refusal becomes status 1 here, whereas stbapp returns the check's own code. The database
    // is still deleted at the end.
    if (checkConfigurationAtStart(*db) != 0) {
        status = 1;
    } else {
        KvQSTBSystem system;
        system.class_db_init();
        // The preference goes into both the settings object and the stored property, ahead of the
        // numbering below, because this network's numbers are to come first.
        system.curPrefProviderName = provider;
        db->setPropertyValue(db->getPropertyID(QString::fromStdString(KvQSTBSystem::PrefProviderName)), 0, provider);
        // The order matters: empty the list, fill it from the swept services, then number it. The
        // first failure skips the remaining steps and leaves the initial-scan setting as it was.
        if (!db->clearUserChannels() || !db->copyChannelInfoToUserTable(false) || !db->updateLCNumbering()) {
            std::fprintf(stderr, "stb-installed: %s/tmp/dvb_conf_1.0.db: the user channel list could not be written\n",
                         root.c_str());
            status = 1;
        } else {
            // Written last, once the list is complete. stbapp opens its install panel while this
            // setting is 1, so marking the scan done any earlier could start it on a half-made
            // list.
            db->setPropertyValue(db->getPropertyID(QString::fromStdString(KvQSTBSystem::InitialScan)), 2,
                                 QStringLiteral("2"));
        }
    }
    // Both outcomes meet here, with the settings object already out of scope and the Qt
    // application still alive. The database's thread is not started in this function, so the
    // closing and waiting that stbapp does is left out. Clearing the static pointer keeps it from
    // naming a deleted object.
    delete db;
    KvQSTBDatabase::db = nullptr;
    return status;
}
