/*
 * Thin front of the bridge that adds one thing of its own, the started_ flag, and hands the rest
 * to the CInterQtStbImpl it owns. A start sets the flag only when the implementation reports a
 * running core, and a close clears it again. Posted commands and direct operations pass straight
 * through, so the rules on null records and an absent core are kept there.
 */
#include "interQtStb.h"

#include <cstdio>

#include "interQtStbImpl.h"
#include "ormelStbUtilities.h"

CInterQtStb::CInterQtStb(KvQSTBResizeInterface* resize) : impl_(std::make_unique<CInterQtStbImpl>(resize)) {}

// After a failed start started_ is still false and closeInterface() does nothing; the
// implementation's own destructor then stops whatever that start left behind. The lines use printf
// because the log belongs to the implementation.
CInterQtStb::~CInterQtStb() {
    std::printf("CInterQtStb::~CInterQtStb() ENTER interface=%p\n", static_cast<void*>(this));
    closeInterface();
    impl_.reset();
    std::printf("CInterQtStb::~CInterQtStb() EXIT\n");
    std::fflush(stdout);
}

int CInterQtStb::start(COrmelStbShowChannelData* startRecord) {
    // A second start answers 0 here, although the implementation would answer 1 for the same case.
    if (started_) return 0;
    if (impl_->start(startRecord) == 0) return 0;
    started_ = true;
    return 1;
}

void CInterQtStb::closeInterface() {
    if (started_ && impl_->closeInterface() == 0) started_ = false;
}

int32_t CInterQtStb::postCommand(KvQSTBCommandInterface::Command code, COrmelStbShowChannelData* record) {
    return impl_->postCommand(code, record);
}
int CInterQtStb::blinkLED(int mode) { return impl_->blinkLED(mode); }
void CInterQtStb::setOrphanedRecordHandler(std::function<void(COrmelStbShowChannelData*)> handler) {
    impl_->setOrphanedRecordHandler(std::move(handler));
}
int CInterQtStb::setLED(int state) { return impl_->setLED(state); }
int CInterQtStb::setAntennaPower(int on) { return impl_->setAntennaPower(on); }
int CInterQtStb::setOpacity(int opacity) { return impl_->setOpacity(opacity); }
int CInterQtStb::getQtEventType() { return impl_->getQtEventType(); }
int CInterQtStb::setSignalStrengthOKlevel(int tuner, int level) {
    impl_->setSignalStrengthOKlevel(tuner, level);
    return 0;
}
int CInterQtStb::getMediaPosition(int jobID, int* toStart, int* toEnd) {
    return impl_->getMediaPosition(jobID, toStart, toEnd);
}
int CInterQtStb::scartSwitch(int on) { return impl_->scartSwitch(on); }
int CInterQtStb::getCurrentDecoderTime(int channel, unsigned int* first, unsigned int* second) {
    return impl_->getCurrentDecoderTime(channel, first, second);
}
void CInterQtStb::setDisplayString(const char* text) { impl_->setDisplayString(text); }
void CInterQtStb::changeWSSaspect(int aspect) { impl_->changeWSSaspect(aspect); }
int CInterQtStb::getMediaDescription(std::string& title, std::string& artist, std::string& album, int& year,
                                     int& genre) {
    return impl_->getMediaDescription(title, artist, album, year, genre);
}
KvQSTBOutputInterface::Resolution CInterQtStb::getCurrentStbResolution() { return impl_->getCurrentStbResolution(); }

int CInterQtStb::showFirstImage(int restart, const char*) {
    // Static, so it also works before a bridge exists: without a running utilities object a
    // temporary one draws the picture. The path is ignored.
    if (COrmelStbUtilities* utilities = COrmelStbUtilities::runTime()) return utilities->showFirstImage(restart);
    COrmelStbUtilities utilities;
    return utilities.showFirstImage(restart);
}
