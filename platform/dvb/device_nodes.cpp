// The device nodes of the simulated adapters: frontend0, demux0 and dvr0 handles.
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <linux/dvb/version.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <regex>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "dvb/adapter.h"
#include "dvb/decoder_sink.h"
#include "dvb/device_nodes.h"
#include "ts/ts_packet.h"

namespace stb::sim::dvb {

namespace {

// Answers opens, reads, writes and ioctls on /dev/dvb paths. openNode claims the node on its
// adapter under the lock, then builds a frontend, demux or dvr handle whose destructor gives the
// claim back. Frontend and demux ioctls are tried first with this host's number and then, where
// unknown, with the number mapped from the box's encoding. Demux settings start and stop a Filter
// that the adapter fills and the handle reads out; bytes written to dvr0 pass the decoder sink's
// acceptance and then the packet routes. Handles of one adapter share its state under AdapterLock,
// with a filter's out lock taken second.
constexpr int kUnknownRequest = -2;

// The box's MIPS compiler encodes request directions differently (none 1, read 2, write 4
// in bits 29..31); a code written as the box's literal is mapped to this host's encoding.
unsigned long fromMips(unsigned long r) {
    // For example, 0x20006F2D splits into direction 1, size 0 and low part 0x6F2D, which on a host
    // whose "none" is 0 becomes 0x6F2D. A direction not listed returns the code as it came, so the
    // second try fails like the first.
    const unsigned long dir = (r >> 29) & 7, size = (r >> 16) & 0x1FFF, low = r & 0xFFFF;
    unsigned long host;
    switch (dir) {
        case 1: host = _IOC_NONE; break;
        case 2: host = _IOC_READ; break;
        case 4: host = _IOC_WRITE; break;
        case 6: host = _IOC_READ | _IOC_WRITE; break;
        default: return r;
    }
    return (host << _IOC_DIRSHIFT) | (size << _IOC_SIZESHIFT) | low;
}

// Its -1 differs from kUnknownRequest, so a request that was recognised but failed is not tried a
// second time.
int fail(int e) {
    errno = e;
    return -1;
}

bool blocking(int flags) { return (flags & O_NONBLOCK) == 0; }

// --- frontend0

fe_bandwidth_t bandwidthCode(std::uint32_t hz) {
    // Only exact widths have a code; 7500000 gives BANDWIDTH_AUTO, which bandwidthHz turns back
    // into 0.
    switch (hz) {
        case 8000000: return BANDWIDTH_8_MHZ;
        case 7000000: return BANDWIDTH_7_MHZ;
        case 6000000: return BANDWIDTH_6_MHZ;
        case 5000000: return BANDWIDTH_5_MHZ;
        case 10000000: return BANDWIDTH_10_MHZ;
        case 1712000: return BANDWIDTH_1_712_MHZ;
        default: return BANDWIDTH_AUTO;
    }
}

std::uint32_t bandwidthHz(fe_bandwidth_t b) {
    switch (b) {
        case BANDWIDTH_8_MHZ: return 8000000;
        case BANDWIDTH_7_MHZ: return 7000000;
        case BANDWIDTH_6_MHZ: return 6000000;
        case BANDWIDTH_5_MHZ: return 5000000;
        case BANDWIDTH_10_MHZ: return 10000000;
        case BANDWIDTH_1_712_MHZ: return 1712000;
        default: return 0;
    }
}

// An opening of frontend0. Those that can write control the tuner, and openNode admits one of them
// at a time; read-only ones can query figures but not tune or take events. The adapter keeps a
// pointer to ready_ so that an event can mark the handle ready, and the destructor takes it out
// again.
class FrontendHandle : public simdev::SignalHandle {
public:
    // cache_ starts from the tuned parameters, so a DTV_TUNE after setting a few properties keeps
    // the others. Events that already wait make the new handle ready at once.
    FrontendHandle(Adapter& a, int flags) : a_(a), flags_(flags), writer_((flags & O_ACCMODE) != O_RDONLY) {
        AdapterLock g(a_);
        a_.feReaders.push_back(&ready_);
        if (!a_.events.empty()) ready_.set();
        cache_ = a_.params;
    }
    ~FrontendHandle() override {
        bool last = false;
        {
            AdapterLock g(a_);
            auto& r = a_.feReaders;
            // The step back makes the loop look at the element that moved into the gap. At index 0
            // the unsigned i wraps round and ++i brings it back to 0.
            for (std::size_t i = 0; i < r.size(); ++i)
                if (r[i] == &ready_) r.erase(r.begin() + std::ptrdiff_t(i--));
            // openNode raised feWriters, and whether this was the last is settled under the lock;
            // untune is then called with the lock released.
            if (writer_) last = --a_.feWriters == 0;
        }
        if (last) a_.untune();  // the tuner sleeps when its last controller goes
    }

    int ioctl(unsigned long request, void* arg) override {
        int r = dispatch(request, arg);
        if (r == kUnknownRequest) r = dispatch(fromMips(request), arg);
        if (r == kUnknownRequest) return fail(ENOTTY);
        return r;
    }

private:
    int dispatch(unsigned long request, void* arg) {
        switch (request) {
            case FE_GET_INFO: return getInfo(static_cast<dvb_frontend_info*>(arg));
            case FE_SET_FRONTEND: {
                if (!writer_) return fail(EPERM);
                if (!arg) return fail(EFAULT);
                return a_.tune(*static_cast<const dvb_frontend_parameters*>(arg));
            }
            case FE_GET_FRONTEND: {
                if (!arg) return fail(EFAULT);
                AdapterLock g(a_);
                *static_cast<dvb_frontend_parameters*>(arg) = a_.params;
                return 0;
            }
            case FE_READ_STATUS: return readFigure(arg, [&] { return a_.status; }, 4);
            case FE_READ_BER: return readFigure(arg, [&] { return a_.signal.ber; }, 4);
            // Strength and SNR are 16 bits wide in the driver interface; writing 4 bytes would run
            // over what follows the caller's variable.
            case FE_READ_SIGNAL_STRENGTH: return readFigure(arg, [&] { return std::uint32_t(a_.signal.strength); }, 2);
            case FE_READ_SNR: return readFigure(arg, [&] { return std::uint32_t(a_.signal.snr); }, 2);
            case FE_READ_UNCORRECTED_BLOCKS: return readFigure(arg, [&] { return a_.signal.ucb; }, 4);
            case FE_GET_EVENT: return getEvent(static_cast<dvb_frontend_event*>(arg));
            case FE_SET_PROPERTY: return setProperties(static_cast<dtv_properties*>(arg));
            case FE_GET_PROPERTY: return getProperties(static_cast<dtv_properties*>(arg));
            // Accepted from a controlling handle without any effect.
            case FE_SET_VOLTAGE:
            case FE_SET_TONE:
                return writer_ ? 0 : fail(EPERM);
            default: return kUnknownRequest;
        }
    }

    int getInfo(dvb_frontend_info* info) {
        if (!info) return fail(EFAULT);
        *info = dvb_frontend_info{};
        std::snprintf(info->name, sizeof info->name, "Simulated DVB-T adapter %d", a_.number);
        info->type = FE_OFDM;
        info->frequency_min = kFrequencyMin;
        info->frequency_max = kFrequencyMax;
        info->frequency_stepsize = kFrequencyStep;
        info->frequency_tolerance = kFrequencyTolerance;
        info->caps = fe_caps(FE_CAN_INVERSION_AUTO | FE_CAN_FEC_1_2 | FE_CAN_FEC_2_3 | FE_CAN_FEC_3_4 |
                             FE_CAN_FEC_5_6 | FE_CAN_FEC_7_8 | FE_CAN_FEC_AUTO | FE_CAN_QPSK | FE_CAN_QAM_16 |
                             FE_CAN_QAM_64 | FE_CAN_QAM_AUTO | FE_CAN_TRANSMISSION_MODE_AUTO |
                             FE_CAN_GUARD_INTERVAL_AUTO | FE_CAN_HIERARCHY_AUTO);
        return 0;
    }

    template <class F>
    int readFigure(void* arg, F get, int width) {
        if (!arg) return fail(EFAULT);
        AdapterLock g(a_);
        a_.refreshSwitchesLocked();
        const std::uint32_t v = get();
        if (width == 2) *static_cast<std::uint16_t*>(arg) = std::uint16_t(v);
        else *static_cast<std::uint32_t*>(arg) = v;
        return 0;
    }

    // Takes the oldest event from a queue shared by all handles of the adapter. A loss is reported
    // first, once, as EOVERFLOW, and leaves the queued events for the next calls.
    int getEvent(dvb_frontend_event* ev) {
        if (!writer_) return fail(EPERM);
        if (!ev) return fail(EFAULT);
        AdapterLock held(a_);
        auto& lock = held.get();
        if (a_.eventsLost) {
            a_.eventsLost = false;
            return fail(EOVERFLOW);
        }
        // Checked again after each wake-up, since it may have had another cause or another thread
        // may have taken the event.
        if (a_.events.empty()) {
            if (!blocking(flags_)) return fail(EWOULDBLOCK);
            while (a_.events.empty()) a_.waitCountedLocked(lock);
        }
        *ev = a_.events.front();
        a_.events.pop_front();
        // The queue is common, so the call that empties it clears the readiness of every frontend
        // handle.
        if (a_.events.empty())
            for (auto* r : a_.feReaders) r->clear();
        return 0;
    }

    // Properties act in array order and only change cache_ until a DTV_TUNE hands it to the tuner,
    // so settings must come before the tune. A failure part way leaves the earlier settings in
    // cache_.
    int setProperties(dtv_properties* props) {
        if (!writer_) return fail(EPERM);
        if (!props || (props->num && !props->props)) return fail(EFAULT);
        if (props->num > DTV_IOCTL_MAX_MSGS) return fail(EINVAL);
        for (std::uint32_t i = 0; i < props->num; ++i) {
            dtv_property& p = props->props[i];
            const std::uint32_t v = p.u.data;
            switch (p.cmd) {
                case DTV_CLEAR: cache_ = defaultFrontendParameters(); break;
                case DTV_FREQUENCY: cache_.frequency = v; break;
                case DTV_BANDWIDTH_HZ: cache_.u.ofdm.bandwidth = bandwidthCode(v); break;
                case DTV_INVERSION: cache_.inversion = fe_spectral_inversion_t(v); break;
                case DTV_MODULATION: cache_.u.ofdm.constellation = fe_modulation_t(v); break;
                case DTV_CODE_RATE_HP: cache_.u.ofdm.code_rate_HP = fe_code_rate_t(v); break;
                case DTV_CODE_RATE_LP: cache_.u.ofdm.code_rate_LP = fe_code_rate_t(v); break;
                case DTV_GUARD_INTERVAL: cache_.u.ofdm.guard_interval = fe_guard_interval_t(v); break;
                case DTV_TRANSMISSION_MODE: cache_.u.ofdm.transmission_mode = fe_transmit_mode_t(v); break;
                case DTV_HIERARCHY: cache_.u.ofdm.hierarchy_information = fe_hierarchy_t(v); break;
                case DTV_DELIVERY_SYSTEM:
                    if (v != SYS_DVBT && v != SYS_DVBT2) return fail(EINVAL);
                    break;
                case DTV_TUNE:
                    if (a_.tune(cache_) != 0) return -1;
                    break;
                default: break;  // settings this tuner does not have are ignored
            }
        }
        return 0;
    }

    int getProperties(dtv_properties* props) {
        if (!props || (props->num && !props->props)) return fail(EFAULT);
        if (props->num > DTV_IOCTL_MAX_MSGS) return fail(EINVAL);
        AdapterLock g(a_);
        // What is reported is the adapter's tuned state, not cache_, so settings without a
        // DTV_TUNE do not show.
        const dvb_frontend_parameters& cur = a_.params;
        for (std::uint32_t i = 0; i < props->num; ++i) {
            dtv_property& p = props->props[i];
            std::uint32_t v = 0;
            bool set = true;
            switch (p.cmd) {
                case DTV_API_VERSION: v = (DVB_API_VERSION << 8) | DVB_API_VERSION_MINOR; break;
                case DTV_DELIVERY_SYSTEM: v = SYS_DVBT; break;
                case DTV_ENUM_DELSYS:
                    // The answer lies in the buffer member of the same union as data; set is
                    // turned off so that the assignment after the switch does not write over it.
                    p.u.buffer.data[0] = SYS_DVBT;
                    p.u.buffer.len = 1;
                    set = false;
                    break;
                case DTV_FREQUENCY: v = cur.frequency; break;
                case DTV_BANDWIDTH_HZ: v = bandwidthHz(cur.u.ofdm.bandwidth); break;
                case DTV_INVERSION: v = cur.inversion; break;
                case DTV_MODULATION: v = cur.u.ofdm.constellation; break;
                case DTV_CODE_RATE_HP: v = cur.u.ofdm.code_rate_HP; break;
                case DTV_CODE_RATE_LP: v = cur.u.ofdm.code_rate_LP; break;
                case DTV_GUARD_INTERVAL: v = cur.u.ofdm.guard_interval; break;
                case DTV_TRANSMISSION_MODE: v = cur.u.ofdm.transmission_mode; break;
                case DTV_HIERARCHY: v = cur.u.ofdm.hierarchy_information; break;
                default:
                    // An unknown property is marked in its own result, and the call still succeeds
                    // for the others.
                    p.result = -EINVAL;
                    set = false;
                    break;
            }
            if (set) p.u.data = v;
        }
        return 0;
    }

    Adapter& a_;
    const int flags_;
    const bool writer_;
    dvb_frontend_parameters cache_{};
};

// --- demux0

void prepareSectionFilter(Filter& f, const dmx_sct_filter_params& p) {
    // Filter byte 0 is the table identifier; bytes 1.. match section bytes 3.. (the
    // length field is skipped). A mode bit set matches on "not equal".
    f.value.fill(0);
    // Bytes 1 and 2 keep these zeros, so the length field never decides a match.
    f.maskAndMode.fill(0);
    f.maskAndNotMode.fill(0);
    for (int i = 0; i < DMX_FILTER_SIZE; ++i) {
        // Filter byte 1 lands on section byte 3 and byte 15 on 17, so the arrays need two places
        // more than DMX_FILTER_SIZE.
        const int at = i == 0 ? 0 : i + 2;
        f.value[at] = p.filter.filter[i];
        // With mask 0xFF and mode 0x0F the high four bits must be equal and the low four are
        // not-equal bits.
        f.maskAndMode[at] = std::uint8_t(p.filter.mask[i] & ~p.filter.mode[i]);
        f.maskAndNotMode[at] = std::uint8_t(p.filter.mask[i] & p.filter.mode[i]);
    }
    // Without any not-equal bit deliverSectionLocked must not ask for a difference, or it would
    // refuse every section.
    f.doNeq = false;
    for (auto b : f.maskAndNotMode) f.doNeq = f.doNeq || b != 0;
    f.pid = p.pid;
    f.checkCrc = (p.flags & DMX_CHECK_CRC) != 0;
    f.oneShot = (p.flags & DMX_ONESHOT) != 0;
    f.timeoutMs = p.timeout;
}

// An opening of demux0 with one Filter, which is a section filter or a PES filter by the last
// setting made. The filter is shared because a timeout may still hold it while the handle closes.
// The adapter's routes hold plain pointers to it, so it must be detached before it goes.
class DemuxHandle : public simdev::SignalHandle {
public:
    DemuxHandle(Adapter& a, int flags) : a_(a), flags_(flags), f_(std::make_shared<Filter>()) {
        f_->ready = &ready_;
    }
    ~DemuxHandle() override {
        {
            // stopLocked takes the filter out of the routes first; after that ready is cleared,
            // since a timeout callback may keep the filter alive a little longer than ready_.
            AdapterLock g(a_);
            a_.stopLocked(f_.get());
            std::lock_guard<std::mutex> o(f_->out);
            f_->ready = nullptr;
            --a_.demuxOpen;
            a_.writeCountersLocked();
        }
        a_.flushRouteEvents();
    }

    int ioctl(unsigned long request, void* arg) override {
        int r = dispatch(request, arg);
        if (r == kUnknownRequest) r = dispatch(fromMips(request), arg);
        // Starts and stops made by dispatch queue route events; by now its lock is released, so
        // the sink can be told.
        a_.flushRouteEvents();
        if (r == kUnknownRequest) return fail(ENOTTY);
        return r;
    }

    ssize_t read(void* buf, std::size_t n) override {
        // What a section filter holds is taken under its own lock alone: the player keeps
        // the adapter's lock for a batch of packets, and a reader that queued for it would
        // hold the player up each time it takes a section.
        {
            std::unique_lock<std::mutex> o(f_->out);
            if (f_->kind == FilterKind::Section) {
                const ssize_t r = takeSection(buf, n);
                // out is released before roomFreed, which may take the adapter's lock. Elsewhere
                // out is taken with the adapter's lock already held, so the opposite order here
                // could deadlock. An error counts as something held too, as reporting it can also
                // free room.
                o.unlock();
                if (r != kNothingHeld) {
                    a_.roomFreed();
                    return r;
                }
                // A section filter is set (its state is never None): nothing to wait for.
                if (!blocking(flags_)) return fail(EAGAIN);
            }
        }
        AdapterLock held(a_);
        auto& lock = held.get();
        Filter& f = *f_;
        for (;;) {
            // Looked at again, as a section may have come between the two locks. From here the
            // adapter's lock keeps deliveries out until the wait releases it, so none is missed.
            if (f.kind == FilterKind::Section) {
                std::unique_lock<std::mutex> o(f.out);
                const ssize_t r = takeSection(buf, n);
                if (r != kNothingHeld) {
                    o.unlock();
                    a_.roomFreedLocked();
                    return r;
                }
            } else if (f.error) {
                const int e = f.error;
                f.error = 0;
                if (e == EOVERFLOW) f.ring.clear();  // what was left is dropped with the report
                updateReady();
                a_.roomFreedLocked();
                return fail(e);
            }
            if (f.kind == FilterKind::Pes && !f.ring.empty()) {
                const std::size_t k = f.ring.get(static_cast<std::uint8_t*>(buf), n);
                updateReady();
                a_.roomFreedLocked();
                return ssize_t(k);
            }
            if (f.state == FilterState::None) return 0;  // never set: nothing to read
            if (!blocking(flags_)) return fail(EAGAIN);
            a_.waitCountedLocked(lock, Adapter::Wake::Data);
        }
    }

private:
    static constexpr ssize_t kNothingHeld = -2;

    // A section filter's pending error, or (part of) its first section; kNothingHeld when it
    // holds neither. `out` held.
    ssize_t takeSection(void* buf, std::size_t n) {
        Filter& f = *f_;
        if (f.error) {
            const int e = f.error;
            f.error = 0;
            if (e == EOVERFLOW) {  // what was left is dropped with the report
                f.sections.clear();
                f.sectionBytes = 0;
                f.frontOffset = 0;
            }
            updateReady();
            return fail(e);
        }
        if (f.sections.empty()) return kNothingHeld;
        auto& s = f.sections.front();
        // One read never crosses into the next section. A section of 100 bytes read 40 at a time
        // gives 40, 40 and 20, and sectionBytes drops by 100 only with the last.
        const std::size_t k = std::min(n, s.size() - f.frontOffset);
        std::memcpy(buf, s.data() + f.frontOffset, k);
        f.frontOffset += k;
        if (f.frontOffset == s.size()) {
            f.sectionBytes -= s.size();
            f.sections.pop_front();
            f.frontOffset = 0;
        }
        updateReady();
        return ssize_t(k);
    }

    // Under `out` for a section filter, which holds no ring data; under the adapter's lock
    // for a PES filter, which holds no sections.
    void updateReady() {
        const bool held = f_->kind == FilterKind::Section ? !f_->sections.empty() : !f_->ring.empty();
        if (f_->error || held) ready_.set();
        else ready_.clear();
    }

    int dispatch(unsigned long request, void* arg) {
        switch (request) {
            case DMX_SET_FILTER: {
                if (!arg) return fail(EFAULT);
                const auto& p = *static_cast<const dmx_sct_filter_params*>(arg);
                if (p.pid > 0x1FFF) return fail(EINVAL);
                AdapterLock g(a_);
                // Stopped before the new settings go in, because detachLocked finds the routes by
                // the old PID.
                a_.stopLocked(f_.get());
                {
                    std::lock_guard<std::mutex> o(f_->out);
                    f_->kind = FilterKind::Section;
                }
                prepareSectionFilter(*f_, p);
                f_->state = FilterState::Set;
                ++a_.counts.sectionFilters;
                if (p.flags & DMX_IMMEDIATE_START) a_.startLocked(f_);
                a_.writeCountersLocked();
                return 0;
            }
            case DMX_SET_PES_FILTER: {
                if (!arg) return fail(EFAULT);
                const auto& p = *static_cast<const dmx_pes_filter_params*>(arg);
                // The casts turn a negative enum value into a large one, so one comparison covers
                // both ends.
                if (p.pid > ts::kAllPids || unsigned(p.input) > DMX_IN_DVR || unsigned(p.output) > DMX_OUT_TSDEMUX_TAP ||
                    unsigned(p.pes_type) > DMX_PES_OTHER)
                    return fail(EINVAL);
                AdapterLock g(a_);
                a_.stopLocked(f_.get());
                {
                    // A section filter's output was under `out`; from here the adapter's lock.
                    std::lock_guard<std::mutex> o(f_->out);
                    f_->kind = FilterKind::Pes;
                    f_->sections.clear();
                    f_->sectionBytes = 0;
                    f_->frontOffset = 0;
                }
                f_->pids.assign(1, p.pid);
                f_->input = p.input;
                f_->output = p.output;
                f_->pesType = p.pes_type;
                // A size set while the filter had no PES setting was only noted in bufferSize; the
                // ring takes it here.
                if (f_->ring.capacity() != f_->bufferSize) f_->ring.resize(f_->bufferSize);
                f_->state = FilterState::Set;
                ++a_.counts.pesFilters;
                if (p.flags & DMX_IMMEDIATE_START) a_.startLocked(f_);
                a_.writeCountersLocked();
                return 0;
            }
            case DMX_START: {
                AdapterLock g(a_);
                if (f_->state == FilterState::None) return fail(EINVAL);
                a_.refreshSwitchesLocked();
                a_.startLocked(f_);
                a_.writeCountersLocked();
                return 0;
            }
            case DMX_STOP: {
                AdapterLock g(a_);
                a_.stopLocked(f_.get());
                ++a_.counts.stops;
                a_.writeCountersLocked();
                return 0;
            }
            case DMX_SET_BUFFER_SIZE: {
                // The size is the argument's own value, not a pointer. Up to 64 MiB is allowed,
                // and not while the filter runs, since the sections held are thrown away.
                const auto size = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(arg));
                if (size == 0 || size > (64u << 20)) return fail(EINVAL);
                AdapterLock g(a_);
                if (f_->state == FilterState::Go) return fail(EBUSY);
                f_->bufferSize = size;
                if (f_->kind == FilterKind::Pes) f_->ring.resize(size);
                std::lock_guard<std::mutex> o(f_->out);
                f_->sections.clear();
                f_->sectionBytes = 0;
                f_->frontOffset = 0;
                updateReady();
                return 0;
            }
            case DMX_ADD_PID:
            case DMX_REMOVE_PID: {
                if (!arg) return fail(EFAULT);
                const std::uint16_t pid = *static_cast<const std::uint16_t*>(arg);
                AdapterLock g(a_);
                if (f_->kind != FilterKind::Pes || (f_->output != DMX_OUT_TS_TAP && f_->output != DMX_OUT_TSDEMUX_TAP) ||
                    pid > ts::kAllPids)
                    return fail(EINVAL);
                // Routes are derived from pids, so the filter leaves the routes, the list changes,
                // and the filter is entered anew. Changing the list in place would leave a removed
                // PID routed.
                const bool attached = f_->attached;
                a_.detachLocked(f_.get());
                auto& v = f_->pids;
                auto it = std::find(v.begin(), v.end(), pid);
                // Adding a PID twice succeeds but keeps one entry, so its packets are not
                // delivered twice.
                if (request == DMX_ADD_PID && it == v.end()) v.push_back(pid);
                if (request == DMX_REMOVE_PID) {
                    if (it == v.end()) {
                        if (attached) a_.attachLocked(f_.get());
                        return fail(EINVAL);
                    }
                    v.erase(it);
                }
                if (attached) a_.attachLocked(f_.get());
                return 0;
            }
            case DMX_GET_PES_PIDS: {
                if (!arg) return fail(EFAULT);
                auto* out = static_cast<std::uint16_t*>(arg);
                AdapterLock g(a_);
                // Five entries are written, so the caller's array must hold that many; 0xFFFF is
                // no valid PID.
                for (int i = 0; i < 5; ++i) out[i] = 0xFFFF;
                return 0;
            }
            case chip::kDmxSetDescramblerType: {
                // The type comes as the integer argument; a pointer to it is taken as well.
                const auto raw = reinterpret_cast<std::uintptr_t>(arg);
                // Argument 2 is taken as type 2; from 0x10000 up it is read as an address.
                const int type = raw < 0x10000 ? int(raw) : *static_cast<const int*>(arg);
                AdapterLock g(a_);
                a_.descrambler.type = type;
                return 0;
            }
            case chip::kDmxAssociateDescrambler: {
                if (!arg) return fail(EFAULT);
                const auto& p = *static_cast<const chip::DmxDescramblerPid*>(arg);
                if (p.pid > 0x1FFF || p.index >= 64) return fail(EINVAL);
                AdapterLock g(a_);
                a_.descrambler.pidOfIndex[p.index] = p.pid;
                return 0;
            }
            case chip::kDmxSetDescramblerKey: {
                if (!arg) return fail(EFAULT);
                const auto& k = *static_cast<const chip::DmxDescramblerKey*>(arg);
                if (k.index >= 64 || k.parity > 1) return fail(EINVAL);
                AdapterLock g(a_);
                // The two parities of one index are kept side by side, and a later key replaces
                // the earlier one with the same pair. The bytes are copied out of the caller's
                // structure.
                a_.descrambler.keys[{k.index, k.parity}] = std::vector<std::uint8_t>(k.key, k.key + sizeof k.key);
                return 0;
            }
            default: return kUnknownRequest;
        }
    }

    Adapter& a_;
    const int flags_;
    std::shared_ptr<Filter> f_;
};

// --- dvr0

class DvrHandle : public simdev::SignalHandle {
public:
    // A reader starts with an empty ring and no old error, and a writer without the odd bytes of
    // the writer before it. The ring may be cleared only once it is idle, because a player may be
    // copying into it with the lock released.
    DvrHandle(Adapter& a, int flags)
        : a_(a), flags_(flags), reader_((flags & O_ACCMODE) != O_WRONLY), writer_((flags & O_ACCMODE) != O_RDONLY) {
        AdapterLock g(a_);
        if (reader_) {
            a_.dvrReader = true;
            a_.dvrReady = &ready_;
            a_.waitDvrRingIdleLocked(g.get());
            a_.dvrRing.clear();
            a_.dvrError = 0;
        }
        if (writer_) {
            a_.dvrWriter = true;
            a_.dvrPartial.clear();
        }
    }
    // ready_ goes away with this handle, so the adapter's pointer to it is cleared under the lock
    // that the delivery side holds when it uses it.
    ~DvrHandle() override {
        AdapterLock g(a_);
        if (reader_) {
            a_.dvrReader = false;
            a_.dvrReady = nullptr;
        }
        if (writer_) a_.dvrWriter = false;
    }

    ssize_t read(void* buf, std::size_t n) override {
        if (!reader_) return fail(EBADF);
        AdapterLock held(a_);
        auto& lock = held.get();
        for (;;) {
            if (a_.dvrReading) {  // another thread's read of this descriptor copies out
                a_.waitDvrRingIdleLocked(lock);
                continue;
            }
            // An error comes before the data and empties the ring, so the reader starts again with
            // packets that follow the gap.
            if (a_.dvrError) {
                const int e = a_.dvrError;
                a_.dvrError = 0;
                a_.waitDvrRingIdleLocked(lock);
                a_.dvrRing.clear();
                ready_.clear();
                a_.notifyAll();
                return fail(e);
            }
            if (!a_.dvrRing.empty()) {
                // The copy goes with the lock released, so the player fills the ring
                // meanwhile: the span stays held until consumed.
                const ByteRing::Span data = a_.dvrRing.peek(n);
                // Keeps other reads, clears and resizes off the span while the lock is released.
                a_.dvrReading = true;
                lock.unlock();
                auto* out = static_cast<std::uint8_t*>(buf);
                std::memcpy(out, data.first, data.firstBytes);
                if (data.secondBytes) std::memcpy(out + data.firstBytes, data.second, data.secondBytes);
                // As AdapterLock does: a player at full speed lets this thread in only
                // when it is counted as waiting.
                ++a_.waiting;
                lock.lock();
                --a_.waiting;
                a_.dvrReading = false;
                // Only now is the space given back; earlier, the player could write over bytes
                // still being copied.
                a_.dvrRing.consume(data.bytes());
                if (a_.dvrIdleWaiters) a_.notifyDataLocked();  // a clear or resize, or another read
                if (a_.dvrRing.empty()) ready_.clear();
                // The player is woken only when half the ring is free, the same mark
                // tapWholeStreamLocked waits for, so the two do not alternate in small steps.
                if (a_.dvrRing.room() >= a_.dvrRing.capacity() / 2) a_.roomFreedLocked();
                return ssize_t(data.bytes());
            }
            if (!blocking(flags_)) return fail(EAGAIN);
            a_.waitCountedLocked(lock, Adapter::Wake::Data);
        }
    }

    ssize_t write(const void* buf, std::size_t n) override {
        if (!writer_) return fail(EBADF);
        return offer(static_cast<const std::uint8_t*>(buf), n, blocking(flags_), true);
    }

    int ioctl(unsigned long request, void* arg) override {
        switch (request) {
            case chip::kDvrFeedDecoder: {
                if (!writer_) return fail(EBADF);
                if (a_.number != kDecoderAdapter) return fail(ENOTTY);
                if (!arg) return fail(EFAULT);
                const auto& feed = *static_cast<const chip::DvrFeed*>(arg);
                const std::uint8_t* data = physicalMemory(feed.physAddr, feed.length);
                if (!data) return fail(EFAULT);
                // A feed hands over one acceptance and returns its size, so a caller with more to
                // give must come again with the rest.
                return int(offer(data, feed.length, true, false));
            }
            case chip::kDvrReleaseFeed: {
                AdapterLock g(a_);
                // A waiting feed compares this number with the one it began with, so a feed that
                // starts later is not released by mistake.
                ++a_.releaseGeneration;
                a_.notifyAll();
                return 0;
            }
        }
        const unsigned long r = request == DMX_SET_BUFFER_SIZE ? request : fromMips(request);
        if (r == DMX_SET_BUFFER_SIZE) {
            const auto size = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(arg));
            if (size < ts::kPacketSize || size > (256u << 20)) return fail(EINVAL);
            AdapterLock g(a_);
            // A resize could pull the memory away from a copy that runs with the lock released.
            a_.waitDvrRingIdleLocked(g.get());
            a_.dvrRing.resize(size);
            ready_.clear();
            return 0;
        }
        return fail(ENOTTY);
    }

private:
    // Hands bytes to the decoders' input (adapter 1) and to the DMX_IN_DVR filters.
    // `all`: a write, which takes everything when blocking; otherwise one acceptance.
    ssize_t offer(const std::uint8_t* data, std::size_t n, bool block, bool all) {
        std::size_t done = 0;
        std::uint64_t release;
        {
            AdapterLock g(a_);
            // Taken before the first acceptance, so a release that comes later in this call is
            // noticed at the next wait.
            release = a_.releaseGeneration;
        }
        auto sink = a_.number == kDecoderAdapter ? decoderSink() : nullptr;
        // Counted while it waits, so that a test can release it knowing it waits.
        bool blocked = false;
        const auto unblock = [&] {
            if (!blocked) return;
            AdapterLock g(a_);
            --a_.feedsBlocked;
            blocked = false;
        };
        while (done < n) {
            // Without a sink everything is taken at once. The outer min keeps a sink's answer from
            // exceeding the bytes left.
            const std::size_t take = sink ? std::min(sink->accept(data + done, n - done), n - done) : n - done;
            if (take == 0) {
                if (!block) break;
                AdapterLock held(a_);
                auto& lock = held.get();
                if (!blocked) ++a_.feedsBlocked;
                blocked = true;
                // The sink is asked again after about 10 ms even when nothing wakes this thread,
                // so no notice from it is needed.
                a_.waitCountedLocked(lock, Adapter::Wake::State, std::chrono::milliseconds(10));
                if (a_.releaseGeneration != release) {
                    --a_.feedsBlocked;
                    blocked = false;
                    // Bytes already handed over are reported as a short count; EINTR is for a call
                    // that moved none.
                    if (done) break;
                    return fail(EINTR);
                }
                continue;
            }
            unblock();
            // Just the accepted bytes go to the filters, so bytes the decoders refused and get
            // offered again are not filtered twice.
            demultiplex(data + done, take);
            done += take;
            if (!all) break;
        }
        unblock();
        if (done == 0 && n > 0) return fail(EAGAIN);
        return ssize_t(done);
    }

    // Written data need not end at a packet boundary; the odd tail waits in dvrPartial. With 100
    // bytes kept and 1000 new ones, 88 complete the first packet, 4 whole packets use 752 more and
    // 160 are kept.
    void demultiplex(const std::uint8_t* p, std::size_t n) {
        std::vector<DecoderPacket> toDecoder;
        // Declared outside the locked block because toDecoder may point into it until
        // deliverToDecoder has run.
        std::uint8_t joined[ts::kPacketSize];
        {
            AdapterLock held(a_);
        auto& lock = held.get();
            a_.refreshSwitchesLocked();
            auto& part = a_.dvrPartial;
            if (!part.empty()) {
                const std::size_t k = std::min(n, ts::kPacketSize - part.size());
                part.insert(part.end(), p, p + k);
                p += k;
                n -= k;
                if (part.size() == ts::kPacketSize) {
                    std::memcpy(joined, part.data(), ts::kPacketSize);
                    part.clear();
                    // No hold-up here: a writer is not slowed by full filter buffers, they
                    // overflow.
                    a_.processLocked(lock, kFromDvr, joined, 1, toDecoder, false, nullptr);
                }
            }
            const std::size_t whole = n / ts::kPacketSize;
            a_.processLocked(lock, kFromDvr, p, whole, toDecoder, false, nullptr);
            part.insert(part.end(), p + whole * ts::kPacketSize, p + n);
        }
        deliverToDecoder(toDecoder);
    }

    Adapter& a_;
    const int flags_;
    const bool reader_, writer_;
};

// "/dev/dvb/adapterN/<node>" -> N and node.
bool parsePath(const std::string& path, int* adapter, std::string* node) {
    static const std::regex re("^/dev/dvb/adapter([0-9])/(frontend0|demux0|dvr0)$");
    std::smatch m;
    if (!std::regex_match(path, m, re)) return false;
    *adapter = m[1].str()[0] - '0';
    *node = m[2].str();
    return *adapter < kAdapters;
}

// The limits are checked and the node claimed in one locked step, so two threads cannot both get
// the last place. The lock is released before the handle is built, since the frontend and dvr
// constructors take it themselves.
std::unique_ptr<simdev::Handle> openNode(const std::string& path, int flags) {
    int n = 0;
    std::string node;
    if (!parsePath(path, &n, &node)) {
        errno = ENOENT;
        return nullptr;
    }
    Adapter& a = adapterAt(n);
    AdapterLock held(a);
        auto& lock = held.get();
    a.refreshSwitchesLocked(true);
    if (a.absent) {
        errno = ENOENT;
        return nullptr;
    }
    const int mode = flags & O_ACCMODE;
    if (node == "frontend0") {
        if (mode != O_RDONLY) {
            if (a.feWriters > 0) {  // one controlling opener at a time
                errno = EBUSY;
                return nullptr;
            }
            ++a.feWriters;
            // As the kernel's: a controlling open empties the event queue.
            a.events.clear();
            a.eventsLost = false;
            for (auto* r : a.feReaders) r->clear();
        }
        ++a.counts.frontendOpens;
        a.writeCountersLocked();
        lock.unlock();
        return std::make_unique<FrontendHandle>(a, flags);
    }
    if (node == "demux0") {
        if (a.demuxOpen >= kMaxDemuxOpen) {
            errno = EMFILE;
            return nullptr;
        }
        ++a.demuxOpen;
        ++a.counts.demuxOpens;
        a.writeCountersLocked();
        lock.unlock();
        return std::make_unique<DemuxHandle>(a, flags);
    }
    // dvr0: one reader and one writer.
    const bool reads = mode != O_WRONLY, writes = mode != O_RDONLY;
    if ((reads && a.dvrReader) || (writes && a.dvrWriter)) {
        errno = EBUSY;
        return nullptr;
    }
    if (reads) a.dvrReader = true;
    if (writes) a.dvrWriter = true;
    ++a.counts.dvrOpens;
    a.writeCountersLocked();
    lock.unlock();
    return std::make_unique<DvrHandle>(a, flags);
}

}  // namespace

void registerDeviceNodes() {
    // The prefix takes in everything below /dev/dvb/, so a name the pattern does not know gets
    // ENOENT from openNode.
    devport::addDevice(
        "dvb", [](const std::string& path) { return path.rfind("/dev/dvb/", 0) == 0; }, openNode);
}

}  // namespace stb::sim::dvb
