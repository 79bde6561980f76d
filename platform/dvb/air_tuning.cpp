/*
 * Puts a simulated adapter on a frequency through the device port, one function first laying a
 * capture there, the other working out the frequency from a channel number; the open descriptor
 * carries the tuning on to the caller.
 */
#include "dvb/air_tuning.h"

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include "air/network_truth.h"
#include "devport/devport.h"
#include "dvb/sim_dvb.h"
#include "testing/box_root_test.h"

namespace stb::sim::dvb {

int layCaptureAndTune(int adapter, std::uint32_t hz, const std::string& captureHostPath) {
    // Written before the tuning request, so the file is in place when hz is asked for; it stays
    // there if a later step fails.
    if (!test::writeFile(airFile(hz), test::readFile(captureHostPath))) return -1;
    const std::string node = "/dev/dvb/adapter" + std::to_string(adapter) + "/frontend0";
    const int fe = devport::open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (fe < 0) return -1;
    // Zeroed fields are definite values in the DVB API, such as QPSK, not automatic ones.
    dvb_frontend_parameters p{};
    p.frequency = hz;
    p.u.ofdm.bandwidth = BANDWIDTH_8_MHZ;
    if (devport::ioctl(fe, FE_SET_FRONTEND, &p) != 0) {
        // The caller only gets -1, so the descriptor must be closed here or it leaks.
        devport::close(fe);
        return -1;
    }
    return fe;
}

int tuneEChannel(int adapter, int eChannel) {
    const std::uint32_t hz = air::eChannelFrequency(eChannel);
    // Zero means no frequency for this channel; nothing has been opened yet.
    if (hz == 0) return -1;
    const std::string node = "/dev/dvb/adapter" + std::to_string(adapter) + "/frontend0";
    const int fe = devport::open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (fe < 0) return -1;
    dvb_frontend_parameters p{};
    p.frequency = hz;
    // Channel 12 gives 7 MHz, channel 13 gives 8.
    p.u.ofdm.bandwidth = eChannel < 13 ? BANDWIDTH_7_MHZ : BANDWIDTH_8_MHZ;
    p.u.ofdm.constellation = QAM_AUTO;
    p.u.ofdm.code_rate_HP = p.u.ofdm.code_rate_LP = FEC_AUTO;
    p.u.ofdm.transmission_mode = TRANSMISSION_MODE_AUTO;
    p.u.ofdm.guard_interval = GUARD_INTERVAL_AUTO;
    p.u.ofdm.hierarchy_information = HIERARCHY_AUTO;
    if (devport::ioctl(fe, FE_SET_FRONTEND, &p) != 0) {
        devport::close(fe);
        return -1;
    }
    return fe;
}

}  // namespace stb::sim::dvb
