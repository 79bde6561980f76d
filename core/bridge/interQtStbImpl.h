#pragma once
// The bridge's implementation: it owns the core (through the core interface), the
// process-wide log and the reply thread "EvToQt". Requests go from the GUI thread into
// the core's command buffer; "EvToQt" takes answers and notices out of the reply buffer
// and hands each record to this object on the GUI thread, which posts it to its receiver
// as a COrmelQtEvent, provided the receiver still exists.
//
// Threads: the GUI thread calls every public operation and receives the answers;
// "EvToQt" runs the reply loop. The closing, started and loop flags are atomic.
#include <directfb.h>

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "KvQSTBCommandInterface.h"
#include "KvQSTBOutputInterface.h"
#include "ormelThread.h"

class CInterQtStbImpl;
class CReplyCarrier;
class COrmelSTBInterface;
class COrmelStbCommand;
class COrmelStbLog;
class COrmelStbShowChannelData;
class COrmelStbUtilities;
class KvQSTBResizeInterface;

// "EvToQt": runs the owner's reply loop.
class CEventToQtThread : public COrmelThread {
public:
    explicit CEventToQtThread(CInterQtStbImpl* owner) : COrmelThread(owner) {}
    void Execute(void* argument) override;
};

class CInterQtStbImpl : public QObject {
    Q_OBJECT
public:
    explicit CInterQtStbImpl(KvQSTBResizeInterface* resize);
    ~CInterQtStbImpl() override;

    // Non-zero when the core runs.
    int start(COrmelStbShowChannelData* startRecord);
    int32_t postCommand(KvQSTBCommandInterface::Command code, COrmelStbShowChannelData* record);
    // Stops "EvToQt" and the core and lets go of both; 0.
    int closeInterface();

    // The reply loop of "EvToQt".
    void eventToQtThread();
    void commandLoop(IDirectFBEventBuffer* buffer);
    // On "EvToQt": stamps the answer into its record and hands the record to the GUI thread.
    void sendToQt(COrmelStbCommand* command);

    int blinkLED(int mode);
    int setLED(int state);
    int setAntennaPower(int on);
    int setOpacity(int opacity);
    int getQtEventType() const { return qtEventType_; }
    int setSignalStrengthOKlevel(int tuner, int level);
    int getMediaPosition(int jobID, int* toStart, int* toEnd);
    int scartSwitch(int on);
    int getCurrentDecoderTime(int channel, unsigned int* first, unsigned int* second);
    void setDisplayString(const char* text);
    void changeWSSaspect(int aspect);
    int getMediaDescription(std::string& title, std::string& artist, std::string& album, int& year, int& genre);
    KvQSTBOutputInterface::Resolution getCurrentStbResolution();
    // Receives the pooled record of an answer whose sender is gone (GUI thread).
    void setOrphanedRecordHandler(std::function<void(COrmelStbShowChannelData*)> handler) {
        orphaned_ = std::move(handler);
    }
    // Requests whose answer is still awaited (GUI thread).
    size_t requestsInFlight() const { return inFlight_.size(); }

    bool isStarted() const { return started_.load(); }
    IDirectFBEventBuffer* getToStbBuffer() const { return toStbBuffer_; }
    void setToStbBuffer(IDirectFBEventBuffer* b) { toStbBuffer_ = b; }
    IDirectFBEventBuffer* getFromStbBuffer() const { return fromStbBuffer_; }
    void setFromStbBuffer(IDirectFBEventBuffer* b) { fromStbBuffer_ = b; }
    KvQSTBResizeInterface* getResizeInterface() const { return resize_; }
    // The core interface, or null (tests reach the controller through it).
    COrmelSTBInterface* getCore() const { return core_.get(); }

protected:
    bool event(QEvent* e) override;

private:
    void stopEventToQtThread();
    void deliver(CReplyCarrier* carrier);
    void pruneInFlight();

    IDirectFBEventBuffer* toStbBuffer_ = nullptr;
    IDirectFB* dfb_ = nullptr;
    std::unique_ptr<COrmelSTBInterface> core_;
    std::atomic<bool> loop_{false};
    std::unique_ptr<CEventToQtThread> eventThread_;
    KvQSTBResizeInterface* resize_ = nullptr;
    IDirectFBEventBuffer* fromStbBuffer_ = nullptr;
    std::atomic<bool> closing_{false};
    std::atomic<bool> started_{false};
    std::unique_ptr<COrmelStbLog> log_;
    int qtEventType_ = 1000;
    int carrierType_ = 0;
    std::unique_ptr<COrmelStbUtilities> utilities_;
    // Senders of the requests in flight, watched so that an answer to a sender deleted
    // meanwhile is dropped instead of posted to a dangling object. GUI thread only.
    std::map<int32_t, QPointer<QObject>> inFlight_;
    QPointer<QObject> noticeReceiver_;
    std::function<void(COrmelStbShowChannelData*)> orphaned_;
    QObject* noticeReceiverAddress_ = nullptr;
};
