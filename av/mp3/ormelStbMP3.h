#pragma once
// The core's object for one MP3 file that the media job plays: the file's size, tags and
// first frame, the duration, and start, pause, resume and stop through the Pelko
// wrapper's media player.
//
// Threads: made, used and deleted by the media job on "STBmain"; it may block on reading
// the file and on the wrapper's calls. Ownership: the wrapper is the controller's
// (COrmelStb::getPelkoWrapper) and must outlive this object; the path is copied.
// Paths are box paths ("/media/disk/...", as the GUI names the file): the file is
// read through the box root, and the wrapper's player is given the box path.
#include <cstdint>
#include <string>

#include "ormelStbMP3FrameHeader.h"

class COrmelStbPelkoWrapperInterface;

class COrmelStbMP3 {
public:
    COrmelStbMP3(const char* path, COrmelStbPelkoWrapperInterface* wrapper);
    // Stops a running file and releases the media handle.
    ~COrmelStbMP3();
    COrmelStbMP3(const COrmelStbMP3&) = delete;
    COrmelStbMP3& operator=(const COrmelStbMP3&) = delete;

    // Keeps the duration the GUI found (seconds), reads the file, starts it: 0, or the
    // wrapper's failure code (running stays 0).
    int32_t startMedia(int durationSeconds);
    // The wrapper's stop result, 0 when not running; release also closes the media handle.
    int32_t stopMedia(bool release);
    void pause();
    void resume();
    bool isRunning() const { return running_ != 0; }

    // The duration given to startMedia when it is 1 or more, else file size / 8000.
    int getMediaDurationInSeconds();

    const std::string& getTitle() const { return header_.getTitle(); }
    const std::string& getArtist() const { return header_.getArtist(); }
    const std::string& getAlbum() const { return header_.getAlbum(); }
    const char* getComment() const { return header_.getComment(); }
    int getYear() const { return header_.getYear(); }
    int getGenre() const { return header_.getGenre(); }
    int getFrequency() const { return header_.getFrequency(); }
    const COrmelStbMP3FrameHeader& getFrameHeader() const { return header_; }
    // The path, or null when it is empty.
    const char* getFileNameStr() const { return path_.empty() ? nullptr : path_.c_str(); }
    // Bytes of the file, -1 when it could not be opened.
    int64_t getFileSize() const { return fileSize_; }
    // Offset of the first audio frame, -1 when none was found.
    int64_t getFirstFrameOffset() const { return firstFrameOffset_; }

    // Reads size, tags and first frame header of a file: always 0 (a file that cannot be
    // opened leaves no tags and a size of -1).
    int loadInfo(const char* path);
    // loadInfo on this object's path, and a log line of what it found: 0.
    int loadStreamDescription();

    // Frames in the file: the "Xing" count for a variable rate or an unknown frequency,
    // else file size / frame length.
    int64_t getNumberOfFrames();
    // kbit/s: the average over the file for a variable rate, else the first frame's.
    int getBitrate();

private:
    COrmelStbPelkoWrapperInterface* wrapper_;
    COrmelStbMP3FrameHeader header_;
    std::string path_;
    int64_t fileSize_ = -1;
    bool variableBitrate_ = false;
    int running_ = 0;
    int duration_ = 0;
    int64_t firstFrameOffset_ = -1;
};
