#pragma once
// A core link for the control layer's tests: it takes commands as the bridge does
// (stamping ID and code into the record), records them, and answers a command when the
// test says, by posting the reply event to the record's sender on the GUI thread.
#include <QCoreApplication>

#include <functional>
#include <string>
#include <vector>

#include "KvQSTBInterface.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

namespace stb::test {

class FakeLink : public KvQSTBInterface {
public:
    struct Posted {
        int32_t id;
        KvQSTBCommandInterface::Command code;
        COrmelStbShowChannelData* record;
        int channel;
        int immediate;
        unsigned int frequency;
        bool answered = false;
    };

    int32_t postCommand(KvQSTBCommandInterface::Command code, COrmelStbShowChannelData* record) override {
        if (closed || !started || refuse || !record || !record->getSender()) return 0;
        const int32_t id = nextId++;
        record->setID(id);
        record->setCommand(code);
        posted.push_back({id, code, record, record->getChannel(), record->getImmediate(), record->getFrequency()});
        if (onPost) onPost(posted.back());
        return id;
    }
    int start(COrmelStbShowChannelData* r) override {
        startChannel = r->getChannel();
        startVolume = r->getAudioVolume();
        started = startResult == 1;
        return startResult;
    }
    void closeInterface() override { closed = true; }
    int blinkLED(int mode) override { blinks.push_back(mode); return 0; }
    int setLED(int state) override { leds.push_back(state); return 0; }
    int setAntennaPower(int on) override { antenna.push_back(on); return 0; }
    int setOpacity(int alpha) override { opacities.push_back(alpha); return 0; }
    int getQtEventType() override { return eventType; }
    int setSignalStrengthOKlevel(int, int) override { return 0; }
    // The core's answer to a position query: filled when mediaPositionResult is 0.
    int getMediaPosition(int, int* toStart, int* toEnd) override {
        if (mediaPositionResult == 0) {
            *toStart = mediaToStart;
            *toEnd = mediaToEnd;
        }
        return mediaPositionResult;
    }
    int scartSwitch(int on) override { scarts.push_back(on); return 0; }
    int getCurrentDecoderTime(int, unsigned int* high, unsigned int* low) override {
        *high = decoderHigh;
        *low = decoderLow;
        return decoderResult;
    }
    void setDisplayString(const char* text) override { displays.emplace_back(text ? text : ""); }
    void changeWSSaspect(int) override {}
    int getMediaDescription(std::string&, std::string&, std::string&, int&, int&) override { return 106; }
    KvQSTBOutputInterface::Resolution getCurrentStbResolution() override { return resolution; }

    // Answers posted command i (in post order) with the error code; the event reaches the
    // sender at the next turn of the event loop.
    void answer(size_t i, int errorCode, int immediate = -1) {
        Posted& p = posted.at(i);
        p.answered = true;
        p.record->setErrorCode(errorCode);
        if (immediate >= 0) p.record->setImmediate(immediate);
        auto* e = new COrmelQtEvent(eventType);
        e->setData(p.record);
        QCoreApplication::postEvent(p.record->getSender(), e);
    }
    // Sends a core notice (a record the core made) to the receiver.
    void notice(QObject* receiver, int code, int jobID = 0) {
        auto* r = new COrmelStbShowChannelData();
        r->setCommand(KvQSTBCommandInterface::StbException);
        r->setImmediate(code);
        r->setJobID(jobID);
        auto* e = new COrmelQtEvent(eventType);
        e->setData(r);
        QCoreApplication::postEvent(receiver, e);
    }
    std::vector<Posted> of(KvQSTBCommandInterface::Command code) const {
        std::vector<Posted> out;
        for (const auto& p : posted)
            if (p.code == code) out.push_back(p);
        return out;
    }
    int indexOf(int32_t id) const {
        for (size_t i = 0; i < posted.size(); ++i)
            if (posted[i].id == id) return int(i);
        return -1;
    }

    int eventType = 1234;
    int startResult = 1;
    bool started = false, closed = false, refuse = false;
    int startChannel = -1, startVolume = -1;
    KvQSTBOutputInterface::Resolution resolution = KvQSTBOutputInterface::RES_1280x720x50p;
    unsigned int decoderHigh = 0, decoderLow = 0;
    int decoderResult = 0;
    int mediaPositionResult = -1, mediaToStart = 0, mediaToEnd = 0;
    int32_t nextId = 1;
    std::vector<Posted> posted;
    // Called with each command as it is taken, before postCommand returns.
    std::function<void(const Posted&)> onPost;
    std::vector<int> blinks, leds, antenna, opacities, scarts;
    std::vector<std::string> displays;
};

}  // namespace stb::test
