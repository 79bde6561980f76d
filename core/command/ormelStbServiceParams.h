#pragma once
// The stream parameters of one service as the core needs them to decode, record or play
// it: elementary-stream PIDs, stream types, format and codec texts, CA data and audio
// languages. The tuner layer fills it from the channel database; each job keeps one.
// Plain data, no lock: one thread uses an object at a time.
//
// A recording keeps the part needed to play it in the ".pid" file beside it: seven lines
// (video, audio, PCR, teletext and subtitle PID, video format name, audio format name).
// toFile and fromFile block on the file system and run on the caller's thread.
#include <cstdint>
#include <string>

// ISO/IEC 13818-1 stream types (66 = 0x42 is AVS video, as the standard assigns it), plus
// 0x80000001 for AC-3 carried as private data; 0 = not set. Private data (type 6) is told
// apart by its subtype: 0x80000001 AC-3, 0x80000002 enhanced AC-3 (the service-information
// library's subtypes of the two descriptors).
using streamType_t = uint32_t;
using streamSubType_t = uint32_t;
constexpr streamType_t O_STB_STREAM_TYPE_AC3_PRIVATE = 0x80000001u;
constexpr streamType_t O_STB_STREAM_TYPE_EAC3_PRIVATE = 0x80000002u;

class COrmelStbServiceParams {
public:
    COrmelStbServiceParams() { init(); }

    // Texts empty; stream types, PIDs, CA values and the CA-free value 0.
    void init();
    // init(), then every field of src; a null src only clears.
    void copy(const COrmelStbServiceParams* src);

    // Writes the ".pid" file at the box path: the format lines name the stream types where
    // they are set (so that they read back as the same types), else the stored texts. The
    // file is written beside the target under a temporary name and renamed over it once
    // complete, so a reader never sees half a file. 0, or 124 (logged) when the folder
    // cannot take the file, a write fails or a value cannot be written as a line.
    int32_t toFile(const char* path) const;
    // Reads a ".pid" file at the box path into the PIDs, the two format texts and the two
    // stream types; other fields keep their values. A file that is missing, short, longer
    // than seven lines or has a malformed line is refused with 124 (logged) and nothing
    // is changed.
    int32_t fromFile(const char* path);

    // The ".pid" file's names of stream types: the name written for a type, or null when
    // the file has none for it (the stored text is written then).
    static const char* videoFormatName(streamType_t type);
    static const char* audioFormatName(streamType_t type, streamSubType_t subType);
    // The stream type a format name is read back as.
    static streamType_t videoTypeFromFormat(const std::string& name);
    static streamType_t audioTypeFromFormat(const std::string& name);

    void getAudioFormat(std::string& out) const { out = audioFormat_; }
    const char* getAudioMode() const { return audioFormat_.c_str(); }
    void setAudioFormat(const char* v) { audioFormat_ = v ? v : ""; }
    void getVideoFormat(std::string& out) const { out = videoFormat_; }
    const char* getVideoMode() const { return videoFormat_.c_str(); }
    void setVideoFormat(const char* v) { videoFormat_ = v ? v : ""; }
    streamType_t getAudioType() const { return audioType_; }
    void setAudioType(streamType_t v) { audioType_ = v; }
    bool isAudioTypeSpecified() const { return audioType_ != 0; }
    streamSubType_t getAudioSubType() const { return audioSubType_; }
    void setAudioSubType(streamSubType_t v) { audioSubType_ = v; }
    bool isAudioSubTypeSpecified() const { return audioSubType_ != 0; }
    streamType_t getVideoType() const { return videoType_; }
    void setVideoType(streamType_t v) { videoType_ = v; }
    bool isVideoTypeSpecified() const { return videoType_ != 0; }
    void getAudioCodec(std::string& out) const { out = audioCodec_; }
    void setAudioCodec(const char* v) { audioCodec_ = v ? v : ""; }
    void getVideoCodec(std::string& out) const { out = videoCodec_; }
    void setVideoCodec(const char* v) { videoCodec_ = v ? v : ""; }
    const char* getDirectory() const { return directory_.c_str(); }
    void setDirectory(const char* v) { directory_ = v ? v : ""; }
    const char* getFilename() const { return filename_.c_str(); }
    void setFilename(const char* v) { filename_ = v ? v : ""; }

    int32_t getVideoPID() const { return videoPID_; }
    void setVideoPID(int32_t v) { videoPID_ = v; }
    int32_t getAudioPID() const { return audioPID_; }
    void setAudioPID(int32_t v) { audioPID_ = v; }
    int32_t getPcrPID() const { return pcrPID_; }
    void setPcrPID(int32_t v) { pcrPID_ = v; }
    int32_t getTeletextPID() const { return teletextPID_; }
    void setTeletextPID(int32_t v) { teletextPID_ = v; }
    int32_t getSubtitlePID() const { return subtitlePID_; }
    void setSubtitlePID(int32_t v) { subtitlePID_ = v; }
    int32_t getAudioCaPID() const { return audioCaPID_; }
    void setAudioCaPID(int32_t v) { audioCaPID_ = v; }
    int32_t getAudioCaSysID() const { return audioCaSysID_; }
    void setAudioCaSysID(int32_t v) { audioCaSysID_ = v; }
    int32_t getVideoCaPID() const { return videoCaPID_; }
    void setVideoCaPID(int32_t v) { videoCaPID_ = v; }
    int32_t getVideoCaSysID() const { return videoCaSysID_; }
    void setVideoCaSysID(int32_t v) { videoCaSysID_ = v; }
    int32_t getCaFree() const { return caFree_; }
    void setCaFree(int32_t v) { caFree_ = v; }
    bool isChannelFree() const { return true; }

    bool getAudioMultilingual() const { return audioMultilingual_; }
    void setAudioMultilingual(bool v) { audioMultilingual_ = v; }
    const char* getAudioLeftLanguage() const { return audioLeftLanguage_.c_str(); }
    void setAudioLeftLanguage(const char* v) { audioLeftLanguage_ = v ? v : ""; }
    const char* getAudioRightLanguage() const { return audioRightLanguage_.c_str(); }
    void setAudioRightLanguage(const char* v) { audioRightLanguage_ = v ? v : ""; }
    const char* getAudioLeftCode() const { return audioLeftCode_.c_str(); }
    void setAudioLeftCode(const char* v) { audioLeftCode_ = v ? v : ""; }
    const char* getAudioRightCode() const { return audioRightCode_.c_str(); }
    void setAudioRightCode(const char* v) { audioRightCode_ = v ? v : ""; }

private:
    std::string audioFormat_;
    std::string videoFormat_;
    streamType_t audioType_;
    streamSubType_t audioSubType_;
    streamType_t videoType_;
    std::string audioCodec_;
    std::string videoCodec_;
    std::string directory_;
    std::string filename_;
    int32_t videoPID_;
    int32_t audioPID_;
    int32_t pcrPID_;
    int32_t teletextPID_;
    int32_t subtitlePID_;
    int32_t audioCaPID_;
    int32_t audioCaSysID_;
    int32_t videoCaPID_;
    int32_t videoCaSysID_;
    int32_t caFree_;
    bool audioMultilingual_ = false;  // a fresh object speaks one language
    std::string audioLeftLanguage_;
    std::string audioRightLanguage_;
    std::string audioLeftCode_;
    std::string audioRightCode_;
};
