#pragma once
// The box's mixer elements, one definition for the ALSA control plugin (ctl_stb.cpp)
// and the sound output (platform/sound), and their state file
// $STB_ROOT/sim/alsa/controls: one line per control, "NAME,INDEX=V[,V]" (enumerated
// controls hold the item number). Missing lines have their start values.
//
// Threads: any thread. Processes share the file: update() reads, changes and replaces it
// under an advisory lock ("controls.lock" beside it), so amixer in another process and
// the box's own mixer calls never lose each other's settings.
#include <map>
#include <string>
#include <vector>

namespace stb::alsa {

enum class Kind { Integer, Boolean, Enumerated };

// A stretch of a volume's dB scale: values min..max from dbMinCenti up by dbStepCenti
// (1/100 dB) a step; with muteAtMin its min is silence.
struct DbSegment {
    long min, max;
    int dbMinCenti, dbStepCenti;
    bool muteAtMin;
};

struct Control {
    const char* name;        // the ALSA control name ("Decoder Playback Volume")
    unsigned index;
    Kind kind;
    unsigned channels;
    long min, max;           // items: 0 .. items - 1
    int dbMinCenti;          // dB at min in 1/100 dB; with dbStepCenti 0 the control has no dB scale
    int dbStepCenti;         // dB per step in 1/100 dB
    bool muteAtMin;          // min means silence
    std::vector<const char*> items;
    long initial;            // start value of every channel
    // A scale of several stretches (a curve) in place of the one above.
    std::vector<DbSegment> curve = {};
};

// A control's dB scale, stretch by stretch: its curve, or its one scale; empty without one.
std::vector<DbSegment> dbScale(const Control& c);

// Every control, in the order ALSA lists them.
const std::vector<Control>& controls();
const Control* findControl(const std::string& name, unsigned index);

// "NAME,INDEX": a control's key in the state.
std::string keyOf(const Control& c);
using Values = std::map<std::string, std::vector<long>>;

// The state file under a box root (the host folder, "/" on the box).
std::string stateFile(const std::string& root);
// All controls' values (start values for the missing ones).
Values load(const std::string& file);
// Sets one control's values (after clamping nothing: callers check ranges); false when
// the file cannot be written.
bool update(const std::string& file, const Control& c, const std::vector<long>& values);

// The gain of a value of a control with a dB scale, as a factor (0 for mute).
double gainOf(const Control& c, long value);

}  // namespace stb::alsa
