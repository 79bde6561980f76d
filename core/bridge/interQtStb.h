#pragma once
// The GUI-core bridge as the control layer holds it: every call goes to its
// implementation. Created, used and deleted on the GUI thread; deleting it closes the
// bridge and so stops the core.
#include <QObject>

#include <memory>

#include "KvQSTBInterface.h"

class CInterQtStbImpl;
class KvQSTBResizeInterface;

class CInterQtStb : public QObject, public KvQSTBInterface {
    Q_OBJECT
public:
    explicit CInterQtStb(KvQSTBResizeInterface* resize);
    ~CInterQtStb() override;

    int32_t postCommand(KvQSTBCommandInterface::Command code, COrmelStbShowChannelData* record) override;
    // 0 when started already or the start fails, 1 when the core runs.
    int start(COrmelStbShowChannelData* startRecord) override;
    void closeInterface() override;
    int blinkLED(int mode) override;
    int setLED(int state) override;
    int setAntennaPower(int on) override;
    int setOpacity(int opacity) override;
    int getQtEventType() override;
    int setSignalStrengthOKlevel(int tuner, int level) override;
    int getMediaPosition(int jobID, int* toStart, int* toEnd) override;
    int scartSwitch(int on) override;
    int getCurrentDecoderTime(int channel, unsigned int* first, unsigned int* second) override;
    void setDisplayString(const char* text) override;
    void changeWSSaspect(int aspect) override;
    int getMediaDescription(std::string& title, std::string& artist, std::string& album, int& year,
                            int& genre) override;
    KvQSTBOutputInterface::Resolution getCurrentStbResolution() override;
    void setOrphanedRecordHandler(std::function<void(COrmelStbShowChannelData*)> handler) override;

    // The boot or restart picture, drawn straight into the frame buffer.
    static int showFirstImage(int restart, const char* path);

    CInterQtStbImpl* implementation() const { return impl_.get(); }

private:
    std::unique_ptr<CInterQtStbImpl> impl_;
    bool started_ = false;
};
