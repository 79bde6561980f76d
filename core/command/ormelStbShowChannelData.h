#pragma once
// The payload record of every request the GUI sends to the core, and of every answer and
// notice that comes back. The GUI fills it, the core's handlers read it and write their
// results into it, and the bridge hands the same record back to the sender.
//
// A record has no lock: one thread uses it at a time (the GUI thread while filling it,
// "STBmain" while the command is processed, "EvToQt" while it stamps the reply, the GUI
// thread again when the reply arrives). Whoever creates a record owns it; a command owns
// the record it carries only when its data type says so and the delete flag is set.
#include <cstdint>
#include <string>

#include "KvQSTBCommandInterface.h"
#include "KvQSTBOutputInterface.h"

class QObject;

// A picture window as callers see it: x, y, width, height.
struct destDimensions_t {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

class COrmelStbShowChannelData {
public:
    // 0 main picture, 1 second window (handled like 0), 2 recording, 3 time-shift buffer.
    enum Destination { DEST_MAIN = 0, DEST_SECOND = 1, DEST_RECORD = 2, DEST_TIMESHIFT = 3 };

    COrmelStbShowChannelData();
    ~COrmelStbShowChannelData() = default;
    COrmelStbShowChannelData(const COrmelStbShowChannelData&) = default;
    COrmelStbShowChannelData& operator=(const COrmelStbShowChannelData&) = default;

    // Every field with a default back to it; leaves the delete flag, the audio delay and
    // the three audio PID fields alone.
    void init();
    // Copies the request part of src (see the .cpp); a null src does nothing.
    void copy(const COrmelStbShowChannelData* src);

    int32_t getJobID() const { return jobID_; }
    void setJobID(int32_t v) { jobID_ = v; }
    int32_t getChannel() const { return channel_; }
    void setChannel(int32_t v) { channel_ = v; }
    uint32_t getFrequency() const { return frequency_; }
    void setFrequency(uint32_t v) { frequency_ = v; }
    int32_t getTuner() const { return tuner_; }
    void setTuner(int32_t v) { tuner_ = v; }
    Destination getDestination() const { return destination_; }
    void setDestination(Destination v) { destination_ = v; }

    // Rectangle: the caller's order is x, y, width, height; the record stores x, y,
    // height, width.
    void getDimensions(destDimensions_t* out) const;
    void setDimensions(const destDimensions_t* in);
    void setDimensions(int32_t x, int32_t y, int32_t height, int32_t width);
    int32_t getX() const { return x_; }
    void setX(int32_t v) { x_ = v; }
    int32_t getY() const { return y_; }
    void setY(int32_t v) { y_ = v; }
    int32_t getHeight() const { return height_; }
    void setHeight(int32_t v) { height_ = v; }
    int32_t getWidth() const { return width_; }
    void setWidth(int32_t v) { width_ = v; }

    bool getRestart() const { return restart_; }
    void setRestart(bool v) { restart_ = v; }
    std::string getAudioCode() const { return audioCode_; }
    void setAudioCode(const char* v) { audioCode_ = v ? v : "0"; }
    std::string getSubtitleLang() const { return subtitleLang_; }
    void setSubtitleLang(const char* v) { subtitleLang_ = v ? v : ""; }
    int32_t getSubtitleType() const { return subtitleType_; }
    void setSubtitleType(int32_t v) { subtitleType_ = v; }
    KvQSTBCommandInterface::Command getCommand() const { return command_; }
    void setCommand(KvQSTBCommandInterface::Command v) { command_ = v; }
    int32_t getImmediate() const { return immediate_; }
    void setImmediate(int32_t v) { immediate_ = v; }

    float getBER() const { return ber_; }
    void setBER(float v) { ber_ = v; }
    float getSignalStrength() const { return signalStrength_; }
    void setSignalStrength(float v) { signalStrength_ = v; }
    float getSNR() const { return snr_; }
    void setSNR(float v) { snr_ = v; }
    int32_t getUncorrectedBlocks() const { return uncorrectedBlocks_; }
    void setUncorrectedBlocks(int32_t v) { uncorrectedBlocks_ = v; }
    float getStreamAspectRatio() const { return streamAspectRatio_; }
    void setStreamAspectRatio(float v) { streamAspectRatio_ = v; }

    // Range-checked: 0 and the value stored, or 106 and the field unchanged.
    KvQSTBOutputInterface::VideoOutput getVideoOutput() const { return videoOutput_; }
    int32_t setVideoOutput(KvQSTBOutputInterface::VideoOutput v);
    KvQSTBOutputInterface::VideoMode getVideoMode() const { return videoMode_; }
    int32_t setVideoMode(KvQSTBOutputInterface::VideoMode v);
    KvQSTBOutputInterface::Ratio getAspectRatio() const { return aspectRatio_; }
    int32_t setAspectRatio(KvQSTBOutputInterface::Ratio v);
    KvQSTBOutputInterface::Resolution getResolution() const { return resolution_; }
    int32_t setResolution(KvQSTBOutputInterface::Resolution v);

    KvQSTBOutputInterface::MediaType getMediaType() const { return mediaType_; }
    void setMediaType(KvQSTBOutputInterface::MediaType v) { mediaType_ = v; }
    int32_t getAudioVolume() const { return audioVolume_; }
    void setAudioVolume(int32_t v) { audioVolume_ = v; }
    std::string getStreamVideoMode() const { return streamVideoMode_; }
    void setStreamVideoMode(const char* v) { streamVideoMode_ = v ? v : ""; }
    std::string getStreamAudioMode() const { return streamAudioMode_; }
    void setStreamAudioMode(const char* v) { streamAudioMode_ = v ? v : ""; }
    QObject* getSender() const { return sender_; }
    void setSender(QObject* v) { sender_ = v; }
    int32_t getID() const { return id_; }
    void setID(int32_t v) { id_ = v; }
    int32_t getErrorCode() const { return errorCode_; }
    void setErrorCode(int32_t v) { errorCode_ = v; }
    bool getDelete() const { return delete_; }
    void setDelete(bool v) { delete_ = v; }
    // Valid until the text changes or the record is destroyed.
    const char* getRecordDirectory() const { return recordDirectory_.c_str(); }
    void setRecordDirectory(const char* v) { recordDirectory_ = v ? v : ""; }
    const char* getRecordFilename() const { return recordFilename_.c_str(); }
    void setRecordFilename(const char* v) { recordFilename_ = v ? v : ""; }
    int32_t getPriority() const { return priority_; }
    void setPriority(int32_t v) { priority_ = v; }
    int32_t getVideoTimeShift() const { return videoTimeShift_; }
    void setVideoTimeShift(int32_t v) { videoTimeShift_ = v; }
    bool isIgnorePriority() const { return ignorePriority_; }
    void setIgnorePriority(bool v) { ignorePriority_ = v; }
    int32_t getAudioDelay() const { return audioDelay_; }
    void setAudioDelay(int32_t v) { audioDelay_ = v; }
    int32_t getAudioPID() const { return audioPID_; }
    void setAudioPID(int32_t v) { audioPID_ = v; }
    int32_t getAudioCaPID() const { return audioCaPID_; }
    void setAudioCaPID(int32_t v) { audioCaPID_ = v; }
    int32_t getAudioCaSysID() const { return audioCaSysID_; }
    void setAudioCaSysID(int32_t v) { audioCaSysID_ = v; }
    int32_t getAnalogOutputType() const { return analogOutputType_; }
    void setAnalogOutputType(int32_t v) { analogOutputType_ = v; }

private:
    int32_t jobID_;
    int32_t channel_;
    uint32_t frequency_;
    int32_t tuner_;
    Destination destination_;
    int32_t x_;
    int32_t y_;
    int32_t height_;
    int32_t width_;
    bool restart_;
    std::string audioCode_;
    std::string subtitleLang_;
    int32_t subtitleType_;
    KvQSTBCommandInterface::Command command_;
    int32_t immediate_;
    float ber_;
    float signalStrength_;
    float snr_;
    int32_t uncorrectedBlocks_;
    float streamAspectRatio_;
    KvQSTBOutputInterface::VideoOutput videoOutput_;
    KvQSTBOutputInterface::VideoMode videoMode_;
    KvQSTBOutputInterface::Ratio aspectRatio_;
    KvQSTBOutputInterface::Resolution resolution_;
    KvQSTBOutputInterface::MediaType mediaType_;
    int32_t audioVolume_;
    std::string streamVideoMode_;
    std::string streamAudioMode_;
    QObject* sender_;
    int32_t id_;
    int32_t errorCode_;
    bool delete_ = true;
    std::string recordDirectory_;
    std::string recordFilename_;
    int32_t priority_;
    int32_t videoTimeShift_;
    bool ignorePriority_;
    // The senders set these four before posting; they start at 0 so a record never
    // carries garbage.
    int32_t audioDelay_ = 0;
    int32_t audioPID_ = 0;
    int32_t audioCaPID_ = 0;
    int32_t audioCaSysID_ = 0;
    int32_t analogOutputType_;
};
