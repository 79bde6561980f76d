/*
 * Forwards the GUI side's calls to the one controller held in stb_ and gives a fixed answer once
 * that pointer is null. The pointer is set only in the constructor and cleared by stopSTB or the
 * destructor, so a stopped object stays stopped. Failures of construction and start end here as a
 * null pointer or a result code, with thread cancellation during the start as the exception that
 * passes through.
 */
#include "ormelStbInterfaceImpl.h"

#include <cxxabi.h>

#include <cstdio>

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbException.h"
#include "ormelStbJobManagerInterface.h"
#include "ormelStbLog.h"

// A throwing controller leaves stb_ null, because the assignment happens only after make_unique
// succeeds. The caller learns of it later, when runSTB returns O_STB_START_FAILURE.
COrmelStbInterfaceImpl::COrmelStbInterfaceImpl() {
    try {
        stb_ = std::make_unique<COrmelStb>();
    } catch (COrmelStbException* e) {
        // Thrown by pointer, so the handler owns the object and must free it.
        delete e;
        ormelLog(O_STB_LOG_INF, "COrmelStbInterfaceImpl::  failure!\n");
    } catch (...) {
        ormelLog(O_STB_LOG_INF, "COrmelStbInterfaceImpl::  failure!\n");
    }
}

COrmelStbInterfaceImpl::~COrmelStbInterfaceImpl() {
    ormelLog(O_STB_LOG_TRC, "COrmelStbInterfaceImpl::~COrmelStbInterfaceImpl(): ENTER  \n");
    if (stb_) {
        ormelLog(O_STB_LOG_TRC, "COrmelStbInterfaceImpl::~COrmelStbInterfaceImpl():  delete pStb\n");
        stb_.reset();
    }
}

int32_t COrmelStbInterfaceImpl::runSTB(void* dfb, COrmelStbShowChannelData* startRecord,
                                       KvQSTBResizeInterface* resize) {
    if (!stb_) return O_STB_START_FAILURE;
    try {
        return stb_->runSTB(dfb, startRecord, resize);
    } catch (COrmelStbException* e) {
        // The code is read before the delete, which ends the exception's life.
        const int32_t code = e->getCode();
        delete e;
        return code;
    } catch (COrmelStbException& e) {
        // Caught by reference, the exception belongs to the C++ runtime and must not be deleted.
        return e.getCode();
    } catch (abi::__forced_unwind&) {
        // glibc unwinds a cancelled thread with this exception and aborts the process if a handler
        // swallows it, so this clause must rethrow and stand before the catch-all.
        throw;
    } catch (...) {
        // The tuner manager's plain integers (125, 118) and allocation failures alike.
        return O_STB_START_FAILURE;
    }
}

COrmelStbLog* COrmelStbInterfaceImpl::getLog() { return stb_ ? stb_->getLog() : nullptr; }

void COrmelStbInterfaceImpl::setDFB(IDirectFB* dfb) {
    if (stb_) stb_->setDFB(dfb);
}

bool COrmelStbInterfaceImpl::getStarted() { return stb_ && stb_->getStarted(); }

IDirectFBEventBuffer* COrmelStbInterfaceImpl::getFromQtEventBuffer() {
    return stb_ ? stb_->getFromQtEventBuffer() : nullptr;
}

IDirectFBEventBuffer* COrmelStbInterfaceImpl::getToQtEventBuffer() {
    return stb_ ? stb_->getToQtEventBuffer() : nullptr;
}

// A second call finds no controller and returns 0.
int32_t COrmelStbInterfaceImpl::stopSTB() {
    ormelLog(O_STB_LOG_TRC, "COrmelStbInterfaceImpl::stopSTB(): ENTER  \n");
    int32_t r = 0;
    if (stb_) {
        // The result is kept in a local because the controller is destroyed before the return.
        r = stb_->stopSTB();
        // The controller releases its event buffers as the last step of its destruction,
        // after the engines whose callbacks post into them are gone.
        stb_.reset();
    }
    std::printf("COrmelStbInterfaceImpl::stopSTB(): EXIT\n");
    std::fflush(stdout);
    return r;
}

int32_t COrmelStbInterfaceImpl::initEventBuffers(void* unused) {
    // DFB_FAILURE and not 0, since 0 is DFB_OK and would read as success.
    return stb_ ? stb_->initEventBuffers(unused) : DFB_FAILURE;
}

void COrmelStbInterfaceImpl::setQtDisplayLayer(IDirectFBDisplayLayer* layer) {
    if (stb_) stb_->setQtDisplayLayer(layer);
}

void COrmelStbInterfaceImpl::setQtSurface(IDirectFBSurface* surface) {
    if (stb_) stb_->setQtSurface(surface);
}

// Returns 0 even when there is no controller or LED, so the result does not show that anything
// blinked.
int32_t COrmelStbInterfaceImpl::blinkLED(int32_t count) {
    if (stb_ && stb_->getLed()) stb_->getLed()->blink(count);
    return 0;
}

void COrmelStbInterfaceImpl::setLED(int32_t value) {
    if (stb_ && stb_->getLed()) stb_->getLed()->set_value(value);
}

int32_t COrmelStbInterfaceImpl::setAntennaPower(int32_t on) { return stb_ ? stb_->setAntennaPower(on) : 0; }

int32_t COrmelStbInterfaceImpl::getMediaPosition(int32_t jobID, int32_t& toStart, int32_t& toEnd) {
    // On this path toStart and toEnd keep the caller's values.
    if (!stb_ || !stb_->getJobManager()) return -1;
    const int32_t r = stb_->getJobManager()->getMediaPosition(jobID, toStart, toEnd);
    ormelLog(O_STB_LOG_INF, "%s EXIT toStart=%d toEnd=%d \n", __func__, toStart, toEnd);
    return r;
}

int32_t COrmelStbInterfaceImpl::scartSwitch(int32_t on) { return stb_ ? stb_->scartSwitch(on) : -1; }

int32_t COrmelStbInterfaceImpl::setSignalStrengthOKlevel(int32_t tuner, int32_t level) {
    return stb_ ? stb_->setSignalStrengthOKlevel(tuner, level) : 0;
}

int32_t COrmelStbInterfaceImpl::getCurrentDecoderTime(int32_t channel, unsigned int* first, unsigned int* second) {
    // Without a controller the answer equals that for a channel no job shows, and neither output
    // is written.
    return stb_ ? stb_->getCurrentDecoderTime(channel, first, second) : -1;
}

void COrmelStbInterfaceImpl::setDisplayString(const char* text) {
    if (stb_) stb_->setDisplayString(text);
}

void COrmelStbInterfaceImpl::changeWSSaspect(int32_t aspect) {
    if (stb_) stb_->changeWSSaspect(aspect);
}

int32_t COrmelStbInterfaceImpl::getMediaDescription(std::string& title, std::string& artist, std::string& album,
                                                    int32_t& year, int32_t& genre) {
    // -1 means no controller or job manager, distinct from the 106 for a missing media job.
    if (!stb_ || !stb_->getJobManager()) return -1;
    return stb_->getJobManager()->getMediaDescription(title, artist, album, year, genre);
}

int32_t COrmelStbInterfaceImpl::getCurrentStbResolution() {
    return stb_ ? stb_->getCurrentStbResolution() : KvQSTBOutputInterface::RES_UNKNOWN;
}
