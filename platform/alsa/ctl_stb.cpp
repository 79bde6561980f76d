// Our ALSA control plugin "stb": the box's mixer elements (mixer_controls.h) as ALSA
// controls, their values kept in the state file under the box root. ALSA loads it for
// the control device of type "stb" (alsa_config.h writes the configuration):
//   ctl.!default { type stb root "/the/box/root" }
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alsa/mixer_controls.h"

namespace {

using stb::alsa::Control;
using stb::alsa::Kind;

// One opened control device, on the heap because ALSA keeps the pointer to ext while the handle is
// open. ext.private_data points back to the whole object, which is how the callbacks reach state,
// the path of the state file. stbClose frees it.
struct StbCtl {
    snd_ctl_ext_t ext{};
    std::string state;
};

// A key is the control's position in controls(), the same number stbElemList gets as offset and
// stbFindElem returns. A key past the end, SND_CTL_EXT_KEY_NOT_FOUND included, gives null, which
// the callbacks turn into an error.
const Control* controlOf(snd_ctl_ext_key_t key) {
    const auto& all = stb::alsa::controls();
    return key < all.size() ? &all[key] : nullptr;
}

std::string stateOf(snd_ctl_ext_t* ext) { return static_cast<StbCtl*>(ext->private_data)->state; }

// ext lies inside *ctl, so poll_fd has to be closed before the delete.
void stbClose(snd_ctl_ext_t* ext) {
    auto* ctl = static_cast<StbCtl*>(ext->private_data);
    if (ext->poll_fd >= 0) ::close(ext->poll_fd);
    delete ctl;
}

int stbElemCount(snd_ctl_ext_t*) { return int(stb::alsa::controls().size()); }

int stbElemList(snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id) {
    const Control* c = controlOf(offset);
    if (!c) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, c->name);
    // The index is part of the identity: two controls share the name "Output Amplification
    // Playback Volume" and differ only by 0 and 1.
    snd_ctl_elem_id_set_index(id, c->index);
    return 0;
}

snd_ctl_ext_key_t stbFindElem(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id) {
    const char* name = snd_ctl_elem_id_get_name(id);
    // A name decides alone: if no control has that name and index, numid is not tried.
    if (name && *name) {
        const auto& all = stb::alsa::controls();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (std::strcmp(all[i].name, name) == 0 && all[i].index == snd_ctl_elem_id_get_index(id)) return i;
        return SND_CTL_EXT_KEY_NOT_FOUND;
    }
    // Numids count from 1 and keys from 0, so numid 1 is key 0; numid 0 means that none was given.
    const unsigned numid = snd_ctl_elem_id_get_numid(id);
    return numid >= 1 && controlOf(numid - 1) ? snd_ctl_ext_key_t(numid - 1) : SND_CTL_EXT_KEY_NOT_FOUND;
}

int stbGetAttribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned int* acc, unsigned int* count) {
    const Control* c = controlOf(key);
    if (!c) return -EINVAL;
    *type = c->kind == Kind::Integer   ? SND_CTL_ELEM_TYPE_INTEGER
            : c->kind == Kind::Boolean ? SND_CTL_ELEM_TYPE_BOOLEAN
                                       : SND_CTL_ELEM_TYPE_ENUMERATED;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    // Only controls with a dB scale announce a TLV; the callback flag sends the request to stbTlv
    // instead of to a fixed array.
    if (!stb::alsa::dbScale(*c).empty()) *acc |= SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK;
    *count = c->channels;
    return 0;
}

int stbGetIntegerInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep) {
    const Control* c = controlOf(key);
    if (!c) return -EINVAL;
    *imin = c->min;
    *imax = c->max;
    *istep = 1;
    return 0;
}

int stbGetEnumeratedInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned int* items) {
    const Control* c = controlOf(key);
    if (!c || c->kind != Kind::Enumerated) return -EINVAL;
    *items = unsigned(c->items.size());
    return 0;
}

int stbGetEnumeratedName(snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned int item, char* name, size_t len) {
    const Control* c = controlOf(key);
    // With len 0 there would be no room even for the terminating null; a longer name is cut to fit
    // by snprintf.
    if (!c || item >= c->items.size() || len == 0) return -EINVAL;
    std::snprintf(name, len, "%s", c->items[item]);
    return 0;
}

// T is long for integer and boolean controls and unsigned int for enumerated ones. The file is
// read anew on each call, so a value set by another process shows at the next read.
template <typename T>
int readValues(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, T* out) {
    const Control* c = controlOf(key);
    if (!c) return -EINVAL;
    // load fills in every control with exactly its number of channels, so values[i] stays in range
    // even when the file is missing or damaged. The vector is copied out before the temporary it
    // sits in goes away.
    const auto values = stb::alsa::load(stateOf(ext))[stb::alsa::keyOf(*c)];
    for (unsigned i = 0; i < c->channels; ++i) out[i] = T(values[i]);
    return 0;
}

// Checks every channel before anything is stored, so a bad second channel leaves the first
// unchanged too. Example: 4 for "Decoder Routing", whose maximum is 3, gives -EINVAL and the file
// is not touched.
template <typename T>
int writeValues(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, const T* in) {
    const Control* c = controlOf(key);
    if (!c) return -EINVAL;
    std::vector<long> values(c->channels);
    for (unsigned i = 0; i < c->channels; ++i) {
        const long v = long(in[i]);
        if (v < c->min || v > c->max) return -EINVAL;
        values[i] = v;
    }
    const std::string file = stateOf(ext);
    // An unchanged value costs no write. Setting a start value while there is no state file
    // therefore does not create one.
    if (stb::alsa::load(file)[stb::alsa::keyOf(*c)] == values) return 0;
    if (!stb::alsa::update(file, *c, values)) return -EIO;
    // The box's driver answers a write with 0 whether or not it changed the value.
    return 0;
}

int stbReadInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) { return readValues(ext, key, value); }
int stbWriteInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) { return writeValues(ext, key, value); }
int stbReadEnumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    return readValues(ext, key, items);
}
int stbWriteEnumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    return writeValues(ext, key, items);
}

void stbSubscribeEvents(snd_ctl_ext_t*, int) {}
// -EAGAIN says that no event is waiting. A change made elsewhere is not announced; a program sees
// it when it reads the control again.
int stbReadEvent(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned int*) { return -EAGAIN; }

// The dB scale of a volume: one stretch {type, length, min in 1/100 dB, step | mute flag};
// a curve as a dB range of such stretches, each after its first and last value.
int stbTlv(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int op_flag, unsigned int, unsigned int* tlv, unsigned int tlv_size) {
    const Control* c = controlOf(key);
    const std::vector<stb::alsa::DbSegment> scale = c ? stb::alsa::dbScale(*c) : std::vector<stb::alsa::DbSegment>{};
    if (scale.empty()) return -ENXIO;
    if (op_flag != 0) return -ENXIO;  // read only
    const auto putScale = [](unsigned int* at, const stb::alsa::DbSegment& s) {
        at[0] = SND_CTL_TLVT_DB_SCALE;
        at[1] = 2 * sizeof(unsigned int);
        // A negative minimum travels as its two's complement bits. The step keeps the low 16 bits
        // of the next word and bit 16 is the mute flag: step 50 with mute gives 0x10032.
        at[2] = unsigned(s.dbMinCenti);
        at[3] = unsigned(s.dbStepCenti) | (s.muteAtMin ? 0x10000u : 0u);
    };
    if (scale.size() == 1) {
        if (tlv_size < 4 * sizeof(unsigned int)) return -ENOMEM;
        putScale(tlv, scale.front());
        return 0;
    }
    // Two header words, then six for each stretch: first value, last value and the four words of
    // putScale. The decoder's three stretches make 20 words, or 80 bytes with 4-byte ints, of
    // which tlv[1] counts 72, as the header is left out.
    const std::size_t words = 2 + 6 * scale.size();
    if (tlv_size < words * sizeof(unsigned int)) return -ENOMEM;
    tlv[0] = SND_CTL_TLVT_DB_RANGE;
    tlv[1] = unsigned((words - 2) * sizeof(unsigned int));
    for (std::size_t i = 0; i < scale.size(); ++i) {
        unsigned int* at = tlv + 2 + 6 * i;
        at[0] = unsigned(scale[i].min);
        at[1] = unsigned(scale[i].max);
        putScale(at + 2, scale[i]);
    }
    return 0;
}

// ext->callback keeps the address of this table, so it has to outlive every open handle. Callbacks
// not set here stay null.
const snd_ctl_ext_callback_t kCallbacks = [] {
    snd_ctl_ext_callback_t cb{};
    cb.close = stbClose;
    cb.elem_count = stbElemCount;
    cb.elem_list = stbElemList;
    cb.find_elem = stbFindElem;
    cb.get_attribute = stbGetAttribute;
    cb.get_integer_info = stbGetIntegerInfo;
    cb.get_enumerated_info = stbGetEnumeratedInfo;
    cb.get_enumerated_name = stbGetEnumeratedName;
    cb.read_integer = stbReadInteger;
    cb.read_enumerated = stbReadEnumerated;
    cb.write_integer = stbWriteInteger;
    cb.write_enumerated = stbWriteEnumerated;
    cb.subscribe_events = stbSubscribeEvents;
    cb.read_event = stbReadEvent;
    return cb;
}();

}  // namespace

extern "C" {

// The entry point ALSA calls to open the device: reads the configuration node, fills a StbCtl and
// registers it. After success the object belongs to the handle and stbClose frees it; after a
// failed registration it is freed here.
SND_CTL_PLUGIN_DEFINE_FUNC(stb) {
    (void)root;
    std::string boxRoot;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint")) continue;
        if (!std::strcmp(id, "root")) {
            const char* s = nullptr;
            if (snd_config_get_string(n, &s) < 0) {
                SNDERR("root must be a string");
                return -EINVAL;
            }
            boxRoot = s;
            continue;
        }
        // An unknown field is an error, so a misspelt "root" fails the open instead of quietly
        // using another box's state.
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }

    // An empty root in the configuration counts as none.
    if (boxRoot.empty()) {
        // Without a root in the configuration: the process's box root.
        const char* env = std::getenv("STB_ROOT");
        boxRoot = env && *env ? env : "/";
    }
    auto* ctl = new StbCtl;
    ctl->state = stb::alsa::stateFile(boxRoot);
    snd_ctl_ext_t* ext = &ctl->ext;
    ext->version = SND_CTL_EXT_VERSION;
    ext->card_idx = 0;
    std::snprintf(ext->id, sizeof ext->id, "stb");
    std::snprintf(ext->driver, sizeof ext->driver, "stb");
    std::snprintf(ext->name, sizeof ext->name, "STB audio");
    std::snprintf(ext->longname, sizeof ext->longname, "The box's audio outputs (simulated)");
    std::snprintf(ext->mixername, sizeof ext->mixername, "STB Mixer");
    ext->poll_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // no change events: never readable
    ext->callback = &kCallbacks;
    ext->private_data = ctl;
    ext->tlv.c = stbTlv;
    const int err = snd_ctl_ext_create(ext, name, mode);
    if (err < 0) {
        // eventfd may have failed and left -1 here, which must not be closed.
        if (ext->poll_fd >= 0) ::close(ext->poll_fd);
        delete ctl;
        return err;
    }
    *handlep = ext->handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(stb);

}  // extern "C"
