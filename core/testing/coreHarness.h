#pragma once
// A headless harness for the core engine: lays what the core needs under the current box
// root (frame buffer, information database), installs the recording fakes, starts the
// real core on the chip's DirectFB system, posts commands the way the GUI bridge does and
// collects the answers by command ID and the notices, playing the part of the bridge's
// reply thread.
//
// Use it on one test thread, after STB_ROOT is set (BoxRootTest). The harness owns the
// records of the commands it posts until it is destroyed.
#include <directfb.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvQSTBCommandInterface.h"
#include "ormelStbFakes.h"
#include "ormelStbShowChannelData.h"

class COrmelStb;
class COrmelStbCommand;
class COrmelStbInterfaceImpl;
class COrmelStbLog;
class QObject;

namespace stb::coretest {

// How long a test waits for something that must come: long enough for a heavily loaded
// machine, so that only a hang runs into it.
constexpr int kHangMs = 60000;

// Polls pred (real time) until it holds or timeoutMs have passed; its last answer.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = kHangMs);

// Lays the box the core starts on: the frame buffer "/dev/fb0" and an information
// database "/tmp/dvb_info.db" with a few channels (each optional).
void layBox(bool frameBuffer = true, bool informationDatabase = true);
// Writes an SQLite database at a box path with a table "t(k INTEGER PRIMARY KEY, v TEXT)"
// holding the given values (every value bound).
bool writeDatabase(const std::string& boxPath, const std::vector<std::string>& values);
// The values of table t, in key order; empty when the file cannot be read.
std::vector<std::string> readDatabase(const std::string& boxPath);
// Runs SQL statements on the SQLite file at a box path (made when missing) through a
// connection of its own; false with SQLite's message in error when one fails.
bool execDatabase(const std::string& boxPath, const std::string& sql, std::string* error = nullptr);

class CoreHarness {
public:
    using Command = KvQSTBCommandInterface::Command;

    struct Answer {
        bool arrived = false;
        int reply = -1;      // KvQSTBCommandInterface::Reply
        int errorCode = 0;   // 0 for OK, else the failure code
        COrmelStbShowChannelData record;  // the record as it came back
    };

    // Installs the fakes (see fakes()) and a log object when the process has none.
    CoreHarness();
    ~CoreHarness();
    CoreHarness(const CoreHarness&) = delete;
    CoreHarness& operator=(const CoreHarness&) = delete;

    FakeState& fakes() { return fakes_; }

    // Creates the core interface, DirectFB and the buffers and starts the core with the
    // record (a default one when null); its sender becomes the notice receiver. Returns
    // the start's result; on 0 the reply reader runs.
    int start(COrmelStbShowChannelData* startRecord = nullptr);
    // Stops the reply reader, then the core (which also deletes the controller).
    void stop();
    bool running() const { return core_ != nullptr; }

    // Posts a copy of the record (a default record when null) as the GUI does: stamped
    // with the command's ID and code, the harness as sender. Returns the ID, 0 when the
    // core does not run.
    int32_t post(Command code, const COrmelStbShowChannelData* record = nullptr);
    // Posts a command made by the test, which hands it over.
    void postCommand(COrmelStbCommand* command);
    Answer awaitReply(int32_t id, int timeoutMs = kHangMs);
    // Whether a reply for the ID came (without waiting).
    bool hasReply(int32_t id);
    // Posts a ping and waits for its answer: every command posted before has been handled.
    bool sync(int timeoutMs = kHangMs);

    // Notices that reached the notice receiver so far, in order (immediate value = code).
    std::vector<COrmelStbShowChannelData> notices();
    std::vector<int> noticeCodes();
    // Waits until at least n notices arrived.
    bool awaitNotices(size_t n, int timeoutMs = kHangMs);
    void clearNotices();

    COrmelStb* controller();
    COrmelStbInterfaceImpl* core() { return core_.get(); }
    IDirectFB* dfb() { return dfb_; }
    QObject* sender() { return reinterpret_cast<QObject*>(&senderToken_); }
    QObject* noticeReceiver() { return reinterpret_cast<QObject*>(&noticeToken_); }

private:
    void readReplies();

    FakeState fakes_;
    std::unique_ptr<COrmelStbLog> log_;
    std::unique_ptr<COrmelStbInterfaceImpl> core_;
    IDirectFB* dfb_ = nullptr;
    IDirectFBEventBuffer* toCore_ = nullptr;
    IDirectFBEventBuffer* fromCore_ = nullptr;
    std::thread reader_;
    std::atomic<bool> reading_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int32_t, std::unique_ptr<COrmelStbShowChannelData>> posted_;
    std::map<int32_t, Answer> answers_;
    std::vector<COrmelStbShowChannelData> notices_;
    char senderToken_ = 0;
    char noticeToken_ = 0;
};

}  // namespace stb::coretest
