#pragma once
// Where the jobs may read and write files named by the GUI (recordings, their playback,
// music): a plain file name (no "/", no ".."), in a directory that lies under the media
// root, or under one of the numbered disks beside it where the automounter mounts USB
// storage ("/media/disk1"; a folder, not a symbolic link), once symbolic links are
// resolved. The file itself, when it exists, must resolve under the same disk. Paths are
// box paths.
//
// Threads: any; the root is set once before the core starts (tests set their own).
#include <climits>
#include <cstddef>
#include <string>

namespace ormel::media {

// The longest path of a media file the jobs play (music, video files): what the system
// takes, so that every file a disk holds (names of up to 255 bytes in folders) plays.
// Recordings the box writes keep to 255 bytes (splitRecordingPath).
constexpr size_t kMaxMediaPathBytes = PATH_MAX - 1;

// "/media/disk" unless set.
std::string mediaRoot();
void setMediaRoot(const std::string& boxPath);

// True when directory and name may be used; false (logged with the reason) otherwise.
bool isAllowedMediaFile(const std::string& directory, const std::string& name);
// True when the file is a regular file, judged on its descriptor opened without waiting:
// a FIFO or a device named like a media file would hold the player that opens it (the
// core's command thread) until somebody wrote to it. False (logged) otherwise.
bool isRegularMediaFile(const std::string& directory, const std::string& name);

}  // namespace ormel::media

namespace ormel::media {

// directory + "/" + name, split at its last "." into base and extension (no dot: the
// whole path is the base, the extension empty). False when the path is longer than 255.
bool splitRecordingPath(const std::string& directory, const std::string& name, std::string& base,
                        std::string& extension);

}  // namespace ormel::media

namespace ormel::media {

// A recording's file set named by the GUI: an allowed file (isAllowedMediaFile) whose
// path splits (splitRecordingPath). False when either refuses.
bool recordingBase(const std::string& directory, const std::string& name, std::string& base, std::string& extension);

}  // namespace ormel::media
