/*
 * Holds the fixed list of mixer controls and keeps their values in a text file, one line per
 * control, as in "HDMI Routing,0=0". Loading parses what the file has, then fills gaps and resets
 * bad numbers, so callers get a full set even without a file. Updating repeats that load under a
 * lock, changes one control and replaces the whole file by a rename. The announced dB scale and
 * the computed gain come from the same fields of a control, so they agree.
 */
#include "alsa/mixer_controls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>


namespace stb::alsa {

namespace {

// The position in this list is the key the ALSA plugin uses, and name and index make the key in
// the state file. A renamed control falls back to its start value, and the next update drops its
// old line.
std::vector<Control> makeControls() {
    // Volumes: 0..100, -50 dB to 0 dB in half-dB steps, 0 is silence.
    const auto volume = [](const char* name, long initial) {
        return Control{name, 0, Kind::Integer, 2, 0, 100, -5000, 50, true, {}, initial};
    };
    // The decoder's volume has a television's curve: steep at the bottom, gentle at the
    // top, so that the box's start level (20) is 10 dB under the broadcast and 100 is the
    // broadcast itself. 0 is silence, 1 -40 dB to 19 -11.2 dB in 1.6 dB steps, 20 -10 dB
    // to 60 -4 dB in 0.15 dB steps, 61 -3.9 dB to 100 0 dB in 0.1 dB steps.
    Control decoder = volume("Decoder Playback Volume", 100);
    // Stretches must be in order and without gaps, since gainOf takes its limits from the first
    // and the last. -4160 belongs to the muted value 0: value 1 is -4160 + 160 = -4000, and 19 is
    // -4160 + 19 * 160 = -1120.
    decoder.curve = {{0, 19, -4160, 160, true}, {20, 60, -1000, 15, false}, {61, 100, -390, 10, false}};
    return {
        volume("SCART Playback Volume", 100),
        decoder,
        Control{"Decoder Playback Switch", 0, Kind::Boolean, 1, 0, 1, 0, 0, false, {}, 1},
        Control{"Decoder Balance Playback Volume", 0, Kind::Integer, 1, 0, 100, 0, 0, false, {}, 50},
        Control{"Output Amplification Playback Volume", 0, Kind::Integer, 2, 0, 31, -3100, 100, false, {}, 31},
        Control{"Output Amplification Playback Volume", 1, Kind::Integer, 2, 0, 31, -3100, 100, false, {}, 31},
        Control{"HDMI Routing", 0, Kind::Enumerated, 1, 0, 2, 0, 0, false, {"I2S Stereo", "SPDIF", "OFF"}, 0},
        Control{"SPDIF Routing", 0, Kind::Enumerated, 1, 0, 2, 0, 0, false, {"PCM", "Burst", "Disabled"}, 0},
        Control{"Decoder Routing", 0, Kind::Enumerated, 1, 0, 3, 0, 0, false,
                {"Mono", "Stereo", "Left Only", "Right Only"}, 1},
    };
}

Values parse(const std::string& text) {
    Values v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.rfind('=');
        if (eq == std::string::npos) continue;
        std::vector<long> values;
        std::istringstream nums(line.substr(eq + 1));
        std::string n;
        while (std::getline(nums, n, ',')) {
            char* end = nullptr;
            const long x = std::strtol(n.c_str(), &end, 10);
            // Text that is no number ends the list but keeps the values before it: "40,x,60" gives
            // just 40.
            if (end == n.c_str()) break;
            values.push_back(x);
        }
        v[line.substr(0, eq)] = values;
    }
    return v;
}

std::string readAll(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool makeParents(const std::string& file) {
    // Starting at 1 skips the leading slash, which would ask for an empty name. The part after the
    // last slash is the file itself and is not made.
    for (std::size_t i = 1; i < file.size(); ++i) {
        if (file[i] != '/') continue;
        if (::mkdir(file.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Start values where the file has none, and values out of range put back in range.
Values complete(Values v) {
    Values out;
    for (const Control& c : controls()) {
        std::vector<long> values = v[keyOf(c)];
        // A missing channel copies the last one given, so 40 alone becomes 40,40 on a stereo
        // control; surplus values are cut off.
        values.resize(c.channels, values.empty() ? c.initial : values.back());
        for (long& x : values)
            if (x < c.min || x > c.max) x = c.initial;
        out[keyOf(c)] = values;
    }
    return out;
}

}  // namespace

// Built at the first call and unchanged from then on, so pointers to its elements stay valid.
const std::vector<Control>& controls() {
    static const std::vector<Control> all = makeControls();
    return all;
}

const Control* findControl(const std::string& name, unsigned index) {
    for (const Control& c : controls())
        if (name == c.name && index == c.index) return &c;
    return nullptr;
}

std::string keyOf(const Control& c) { return std::string(c.name) + "," + std::to_string(c.index); }

std::string stateFile(const std::string& root) {
    return (root == "/" ? std::string() : root) + "/sim/alsa/controls";
}

Values load(const std::string& file) { return complete(parse(readAll(file))); }

// The lock is on a file of its own because the rename replaces the state file, and a lock on the
// old one would not hold off the next writer. Loading after the lock keeps what other processes
// set on other controls. The values are stored as given; range checks are the caller's.
bool update(const std::string& file, const Control& c, const std::vector<long>& values) {
    if (!makeParents(file)) return false;
    const int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return false;
    ::flock(lock, LOCK_EX);
    Values v = load(file);
    v[keyOf(c)] = values;
    std::string text;
    for (const Control& each : controls()) {
        text += keyOf(each) + "=";
        const auto& vals = v[keyOf(each)];
        for (std::size_t i = 0; i < vals.size(); ++i) text += (i ? "," : "") + std::to_string(vals[i]);
        text += "\n";
    }
    // Written beside the target and then renamed, so load, which takes no lock, sees either the
    // old file or the new one, not half of one.
    const std::string tmp = file + ".new";
    bool ok = false;
    if (std::FILE* f = std::fopen(tmp.c_str(), "w")) {
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Buffered data may fail only at fclose, so its result counts; it comes first so that the
        // file is closed after a short write too.
        ok = (std::fclose(f) == 0) && ok;
        ok = ok && std::rename(tmp.c_str(), file.c_str()) == 0;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

std::vector<DbSegment> dbScale(const Control& c) {
    if (!c.curve.empty()) return c.curve;
    // A step of 0 marks a control without a dB scale, such as a switch or a routing.
    if (c.dbStepCenti == 0) return {};
    return {{c.min, c.max, c.dbMinCenti, c.dbStepCenti, c.muteAtMin}};
}

// Linear factor for a value, 1.0 for a control without a scale. Decoder volume 20 is -10 dB, so
// 10^(-10/20), about 0.316; a value outside the scale is first moved to its nearest end.
double gainOf(const Control& c, long value) {
    const std::vector<DbSegment> scale = dbScale(c);
    if (scale.empty()) return 1.0;
    if (value < scale.front().min) value = scale.front().min;
    if (value > scale.back().max) value = scale.back().max;
    for (const DbSegment& s : scale) {
        if (value < s.min || value > s.max) continue;
        if (s.muteAtMin && value == s.min) return 0.0;
        const double db = (s.dbMinCenti + double(value - s.min) * s.dbStepCenti) / 100.0;
        return std::pow(10.0, db / 20.0);
    }
    return 1.0;
}

}  // namespace stb::alsa
