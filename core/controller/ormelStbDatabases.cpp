// Store and restore of the databases. The working databases live in "/tmp" (RAM), the
// stored copies in "/dvbfiles" (flash), the factory copies in "/FactorySettings".
#include <cxxabi.h>

#include <cstdio>
#include <string>

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbDatabaseFiles.h"
#include "ormelStbDatabaseInterface.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbException.h"
#include "ormelStbLog.h"
#include "ormelStbParts.h"

namespace {

constexpr const char* kWorkingConfiguration = "/tmp/dvb_conf_1.0.db";
constexpr const char* kWorkingInformation = "/tmp/dvb_info.db";
constexpr const char* kWorkingGuide = "/tmp/dvb_info_epg.db";
constexpr const char* kStoredConfiguration = "/dvbfiles/dvb_conf_1.0.db";
constexpr const char* kStoredInformation = "/dvbfiles/dvb_info.db";
constexpr const char* kStoredGuide = "/dvbfiles/dvb_info_epg.db";
constexpr const char* kFactoryGuide = "/FactorySettings/dvb_info_epg.db";
constexpr const char* kBootResolution = "/dvbfiles/resolution";

std::string oldOf(const std::string& path) { return path + ".old"; }
std::string temporaryOf(const std::string& path) { return path + ".tmp"; }

}  // namespace

COrmelStbSivraInterface* COrmelStb::sivraOfTuner0() {
    if (!dvb_) return nullptr;
    COrmelStbTunerInterface* tuner = dvb_->getTunerInstance(0);
    return tuner ? tuner->getSivraInstance() : nullptr;
}

int32_t COrmelStb::storeDatabases() {
    int accepted = 0;
    try {
        COrmelStbSivraInterface* sivra = sivraOfTuner0();
        if (sivra) accepted = sivra->export_db(const_cast<char*>(kStoredInformation), true);
    } catch (COrmelStbException* e) {
        delete e;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled "STBmain" must unwind
    } catch (...) {
    }
    if (accepted != 1) {
        ormelLog(O_STB_LOG_ERR, "%s <%d>: database copy failure\n\t", __FILE__, __LINE__);
        ORMEL_THROW(O_STB_DATABASE_COPY_FAILURE);
    }
    return 0;
}

int32_t COrmelStb::processStoreDatabases() {
    const int32_t r = storeDatabases();
    if (r != 0) ormelLog(O_STB_LOG_ERR, "COrmelStb::processStoreDatabases() Error %d\n ", r);
    return r;
}

int32_t COrmelStb::processStoreConfigurationDatabase() {
    // Configuration: a consistent copy of the working database (the GUI keeps writing it)
    // into a temporary file, which then becomes the stored copy.
    const std::string conf = kStoredConfiguration;
    COrmelStbDatabaseFiles::removeFile(temporaryOf(conf));
    if (COrmelStbDatabaseFiles::onlineCopy(kWorkingConfiguration, temporaryOf(conf)) != 0 ||
        COrmelStbDatabaseFiles::storeGeneration(temporaryOf(conf), conf, oldOf(conf)) != 0) {
        COrmelStbDatabaseFiles::removeFile(temporaryOf(conf));
        return O_STB_DATABASE_COPY_FAILURE;
    }

    // Channels: the engine exports into a temporary file, which becomes the stored copy
    // only when the export produced a sound database.
    const std::string info = kStoredInformation;
    COrmelStbDatabaseFiles::removeFile(temporaryOf(info));
    bool exported = false;
    try {
        if (COrmelStbSivraInterface* sivra = sivraOfTuner0()) {
            std::string target = temporaryOf(info);
            sivra->export_channel_db(&target[0]);
            exported = COrmelStbDatabaseFiles::integrityOk(target);
        }
    } catch (COrmelStbException* e) {
        delete e;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled "STBmain" must unwind
    } catch (...) {
    }
    if (!exported || COrmelStbDatabaseFiles::storeGeneration(temporaryOf(info), info, oldOf(info)) != 0) {
        ormelLog(O_STB_LOG_ERR, "%s: channel export to %s failed\n", __func__, info.c_str());
        COrmelStbDatabaseFiles::removeFile(temporaryOf(info));
        return O_STB_DATABASE_COPY_FAILURE;
    }
    // Each stored copy is on the flash already: written, flushed and put in place by a
    // flushed rename. A sync of every file system on top would only wait, with "STBmain"
    // (and the next zap) behind it, for what others write, a recording above all.
    return 0;
}

int32_t COrmelStb::processRestoreToPreviousDatabases(int32_t mask) {
    // The engines must not write into a file while it is being replaced.
    stopSIvraScan();
    int32_t r = 0;
    if (mask & 1) r = COrmelStbDatabaseFiles::onlineCopy(kStoredConfiguration, kWorkingConfiguration);
    if (r == 0 && (mask & 2)) r = COrmelStbDatabaseFiles::onlineCopy(kStoredInformation, kWorkingInformation);
    if (r == 0 && (mask & 4)) r = COrmelStbDatabaseFiles::onlineCopy(kFactoryGuide, kWorkingGuide);
    if (r == 0) utilities_.systemSync();
    restartSIvraScan();
    return r;
}

int32_t COrmelStb::processRestoreFactorySettings() {
    stopSIvraScan();
    const std::string files[] = {oldOf(kStoredConfiguration), kStoredConfiguration, kStoredInformation,
                                 oldOf(kStoredInformation),   kStoredGuide,         kBootResolution};
    for (const std::string& f : files) COrmelStbDatabaseFiles::removeFile(f);
    utilities_.systemSync();
    return 0;
}

int32_t COrmelStb::renameOldDatabases() {
    int32_t r = 0;
    if (COrmelStbDatabaseFiles::exists(kStoredInformation) && COrmelStbDatabaseFiles::exists(kStoredConfiguration)) {
        COrmelStbDatabaseFiles::removeFile(oldOf(kStoredInformation));
        COrmelStbDatabaseFiles::removeFile(oldOf(kStoredConfiguration));
        if (utilities_.moveDataBaseCopy("/dvbfiles", "dvb_info.db", "/dvbfiles", "dvb_info.db.old") != 0 ||
            utilities_.moveDataBaseCopy("/dvbfiles", "dvb_conf_1.0.db", "/dvbfiles", "dvb_conf_1.0.db.old") != 0)
            r = O_STB_DATABASE_COPY_FAILURE;
    }
    ormelLog(O_STB_LOG_DMP, "%s EXIT: %d\n ", __func__, r);
    return r;
}

int32_t COrmelStb::checkDatabaseIntegrity(const char* folder, const char* name) {
    const std::string path = std::string(folder ? folder : "") + "/" + (name ? name : "");
    const COrmelStbParts parts = ormelStbParts();
    COrmelStbDatabaseInterface* reader = nullptr;
    try {
        if (parts.channelDatabase) reader = parts.channelDatabase(path.c_str());
    } catch (COrmelStbException* e) {
        delete e;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled "STBmain" must unwind
    } catch (...) {
    }
    if (!reader) return O_STB_ALLOCATION_FAILURE;
    const int32_t r = reader->sql_exec("PRAGMA integrity_check; ");
    delete reader;
    return r;
}

int32_t COrmelStb::checkDatabaseOnlineIntegrity(const char* folder, const char* name) {
    const std::string path = std::string(folder ? folder : "") + "/" + (name ? name : "");
    return utilities_.launchSystemCommand({"/check_integrity", path});
}
