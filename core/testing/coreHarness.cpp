/*
 * Runs the core against recording fakes and turns its event traffic into results a test can wait
 * for. start() brings up DirectFB and the core, then fetches the two event buffers; post() sends
 * commands into one, and a reader thread takes them back from the other. The reader files each
 * returned command as a notice or as an answer under its ID, guarded by mutex_, and signals cv_,
 * on which the await methods sleep. stop() undoes this in order: reader, core, DirectFB reference.
 * The database helpers stand apart and close their connection before they return.
 */
#include "coreHarness.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>

#include "boxroot/boxroot.h"
#include "dfb/dfb_setup.h"
#include "dfb/event_wait.h"
#include "fb/sim_fb.h"
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbInterfaceImpl.h"
#include "ormelStbLog.h"
#include "ormelStbParts.h"

namespace stb::coretest {

namespace {

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// INSERT OR REPLACE on the primary key lets the same box be laid twice without a constraint error.
bool writeInformationDatabase() {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(stb::boxroot::path("/tmp/dvb_info.db").c_str(), &db) == SQLITE_OK &&
              exec(db, "CREATE TABLE IF NOT EXISTS kanalid(channel INTEGER PRIMARY KEY, name TEXT, Freq INTEGER);"
                       "INSERT OR REPLACE INTO kanalid VALUES(1, 'Rai 1', 474000000);"
                       "INSERT OR REPLACE INTO kanalid VALUES(5, 'Rai 5', 522000000);");
    sqlite3_close(db);
    return ok;
}

// DirectFB does not survive being torn down and started again in one process (its
// fusion threads race the new instance), so one reference is kept for the process.
bool keepDirectFB() {
    static IDirectFB* kept = nullptr;
    // Reset on failure, so the next call tries again.
    if (!kept && stb::dfb::create(&kept, {1280, 720}) != DFB_OK) kept = nullptr;
    return kept != nullptr;
}

}  // namespace

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        // A last look at the deadline, so a condition met during the final sleep is not reported
        // as a timeout.
        if (std::chrono::steady_clock::now() >= until) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void layBox(bool frameBuffer, bool informationDatabase) {
    if (frameBuffer) stb::sim::fb::create(1280, 720, 32);
    if (informationDatabase) writeInformationDatabase();
}

bool writeDatabase(const std::string& boxPath, const std::vector<std::string>& values) {
    sqlite3* db = nullptr;
    if (sqlite3_open(stb::boxroot::path(boxPath).c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
        sqlite3_close(db);
        return false;
    }
    // Keys are left to SQLite, which numbers the rows 1, 2, 3 in the order of values;
    // readDatabase() sorts by them and so returns the same order.
    bool ok = exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);");
    sqlite3_stmt* stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &stmt, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < values.size(); ++i) {
        sqlite3_bind_text(stmt, 1, values[i].c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        // The statement must be reset before the next round can bind and run it again.
        sqlite3_reset(stmt);
    }
    // Finalized before the close, because sqlite3_close() refuses a connection with open
    // statements. A null statement is accepted.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok;
}

bool execDatabase(const std::string& boxPath, const std::string& sql, std::string* error) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(stb::boxroot::path(boxPath).c_str(), &db) == SQLITE_OK;
    char* message = nullptr;
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    // message is null when opening failed, as nothing was executed; the text then comes from the
    // handle, so it is read before the close.
    if (!ok && error) *error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

std::vector<std::string> readDatabase(const std::string& boxPath) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Read-only opening does not create a missing file, as sqlite3_open() would.
    if (sqlite3_open_v2(stb::boxroot::path(boxPath).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT v FROM t ORDER BY k", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

CoreHarness::CoreHarness() {
    // The factories keep the address of fakes_, so the harness must outlive what they make.
    installOrmelStbParts(fakeParts(fakes_));
    if (!COrmelStbLog::runTime()) log_ = std::make_unique<COrmelStbLog>();
}

void CoreHarness::adjustParts(const std::function<void(COrmelStbParts&)>& change) {
    COrmelStbParts parts = ormelStbParts();
    change(parts);
    installOrmelStbParts(parts);
}

CoreHarness::~CoreHarness() {
    // The core goes first, while the fakes it uses still have their state; the empty set then
    // drops the factories that point into this object.
    stop();
    installOrmelStbParts(COrmelStbParts{});
}

// After a failed start core_ stays set, so a further start() is refused until stop() has run. A
// caller's record keeps its own sender, which must be noticeReceiver() for notices to be filed as
// such.
int CoreHarness::start(COrmelStbShowChannelData* startRecord) {
    if (core_) return O_STB_START_FAILURE;
    core_ = std::make_unique<COrmelStbInterfaceImpl>();
    if (!keepDirectFB() || stb::dfb::create(&dfb_, {1280, 720}) != DFB_OK) {
        dfb_ = nullptr;
        return O_STB_DIRECTFB_FATAL_ERROR;
    }
    core_->setDFB(dfb_);
    core_->initEventBuffers(nullptr);
    COrmelStbShowChannelData defaults;
    defaults.setSender(noticeReceiver());
    const int r = core_->runSTB(dfb_, startRecord ? startRecord : &defaults, nullptr);
    if (r != 0) return r;
    toCore_ = core_->getFromQtEventBuffer();
    fromCore_ = core_->getToQtEventBuffer();
    // Set before the thread exists, otherwise its loop could end at once.
    reading_.store(true);
    reader_ = std::thread([this] { readReplies(); });
    return 0;
}

void CoreHarness::stop() {
    // The reader ends first, as the bridge's reply thread does; what the core still
    // answers is drained with its buffers.
    reading_.store(false);
    // Wakes the reader from its wait, which would otherwise last up to 50 ms. Each step here is
    // guarded, so a second stop() does nothing.
    if (fromCore_) fromCore_->WakeUp(fromCore_);
    if (reader_.joinable()) reader_.join();
    toCore_ = fromCore_ = nullptr;
    if (core_) {
        core_->stopSTB();
        core_.reset();
    }
    if (dfb_) {
        dfb_->Release(dfb_);
        dfb_ = nullptr;
    }
}

COrmelStb* CoreHarness::controller() { return core_ ? core_->getStb() : nullptr; }

void CoreHarness::readReplies() {
    while (reading_.load()) {
        stb::dfb::waitForEventWithTimeout(fromCore_, 0, 50);
        // One wake-up can stand for several events, so the buffer is emptied before waiting again.
        while (fromCore_->HasEvent(fromCore_) == DFB_OK) {
            DFBEvent event;
            std::memset(&event, 0, sizeof event);
            if (fromCore_->GetEvent(fromCore_, &event) != DFB_OK) break;
            if (event.clazz != DFEC_USER || event.user.type != O_STB_COMMAND_EVENT_TYPE || !event.user.data) continue;
            auto* command = static_cast<COrmelStbCommand*>(event.user.data);
            // Both conditions are needed: commands from post() carry sender() and are filed by ID
            // even if they fail.
            const bool notice = command->getCode() == KvQSTBCommandInterface::StbException &&
                                command->getSender() == noticeReceiver();
            Answer answer;
            answer.arrived = true;
            answer.reply = command->getReply();
            answer.errorCode = command->getErrorCode();
            // Stamped as the bridge stamps a reply before it hands the record over.
            if (const COrmelStbShowChannelData* record = command->stampAnswer()) answer.record = *record;
            // The ID and the record are copied out before the command is deleted.
            const int32_t id = command->getID();
            delete command;
            std::lock_guard<std::mutex> lock(mutex_);
            if (notice)
                notices_.push_back(answer.record);
            else
                answers_[id] = answer;
            cv_.notify_all();
        }
    }
}

int32_t CoreHarness::post(Command code, const COrmelStbShowChannelData* record) {
    if (!core_ || !toCore_) return 0;
    auto owned = std::make_unique<COrmelStbShowChannelData>();
    if (record) *owned = *record;
    owned->setSender(sender());
    // The ID exists only once the command is built, so the record is stamped afterwards, but
    // before sending. NotOwned leaves the record with posted_.
    auto* command = new COrmelStbCommand(code, sender(), owned.get(), COrmelStbCommand::NotOwned, fromCore_);
    const int32_t id = command->getID();
    owned->setID(id);
    owned->setCommand(code);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_[id] = std::move(owned);
    }
    // After a successful send the command belongs to the receiving side and is not touched again;
    // only a failed one is deleted here.
    if (command->send(toCore_) != DFB_OK) {
        delete command;
        return 0;
    }
    return id;
}

void CoreHarness::postCommand(COrmelStbCommand* command) {
    if (!command->getReplyBuffer()) command->setReplyBuffer(fromCore_);
    if (!toCore_ || command->send(toCore_) != DFB_OK) delete command;
}

// A timeout returns a default Answer, with arrived false and reply -1. The stored answer stays, so
// the same ID can be asked for again.
CoreHarness::Answer CoreHarness::awaitReply(int32_t id, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answers_.count(id) != 0; });
    auto it = answers_.find(id);
    return it == answers_.end() ? Answer{} : it->second;
}

bool CoreHarness::hasReply(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.count(id) != 0;
}

bool CoreHarness::sync(int timeoutMs) {
    const int32_t id = post(KvQSTBCommandInterface::StbPing);
    return id != 0 && awaitReply(id, timeoutMs).arrived;
}

std::vector<COrmelStbShowChannelData> CoreHarness::notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

std::vector<int> CoreHarness::noticeCodes() {
    std::vector<int> codes;
    // notices() locks and returns a copy; holding mutex_ here as well would deadlock.
    for (const auto& n : notices()) codes.push_back(n.getImmediate());
    return codes;
}

bool CoreHarness::awaitNotices(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return notices_.size() >= n; });
}

void CoreHarness::clearNotices() {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.clear();
}

}  // namespace stb::coretest
