// Still pictures on the video layers, and "/dev/mem" for the kit's kernel buffers.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "kit/kbuf_memory.h"
#include "kitdev/kitdev_common.h"
#include "kitdev/sim_kitdev.h"
#include "simdev/sim_state.h"

namespace stb::sim::kitdev {
namespace {

constexpr unsigned kMaxSide = 1920;

class VrendHandle : public simdev::SignalHandle {
public:
    explicit VrendHandle(std::string dev) : dev_(std::move(dev)) {}
    int ioctl(unsigned long request, void* arg) override {
        // One lock for the handles of both displays, so a picture, its size and its log line are
        // written together.
        static std::mutex m;
        std::lock_guard<std::mutex> g(m);
        if (request == chip::kVrendHidePicture) {
            // An empty "shown" is what marks the layer as hidden; the pixel file is left where it
            // is.
            simdev::writeState(dev_, "shown", "");
            simdev::appendState(dev_, "log", "hide");
            return 0;
        }
        if (request != chip::kVrendShowPicture) {
            errno = ENOTTY;
            return -1;
        }
        const auto* pic = static_cast<const chip::VrendPicture*>(arg);
        if (!pic) {
            errno = EFAULT;
            return -1;
        }
        // The sides are bounded before the pitch is compared, which keeps width * 4 at 7680 or
        // less. A pitch may be wider than the row but not narrower.
        if (pic->format != chip::kVrendFormatArgb8888 || pic->width == 0 || pic->height == 0 ||
            pic->width > kMaxSide || pic->height > kMaxSide || pic->pitch < pic->width * 4) {
            errno = EINVAL;
            return -1;
        }
        // The last row needs only its pixels, not the padding: 4x2 with a pitch of 32 takes 32 +
        // 16 = 48 bytes. Computed in 64 bits, because the pitch has no upper limit.
        const std::uint64_t bytes = std::uint64_t(pic->pitch) * (pic->height - 1) + std::uint64_t(pic->width) * 4;
        kit::kbuf::Region region;
        if (!kit::kbuf::regionAt(pic->physAddr, bytes, &region)) {
            errno = EFAULT;  // not inside a kernel buffer that is taken
            return -1;
        }
        // Rows are packed without their padding, and nothing is stored until all are read, so a
        // failed request keeps the earlier picture.
        std::vector<unsigned char> rows(std::size_t(pic->width) * 4 * pic->height);
        for (unsigned y = 0; y < pic->height; ++y) {
            const off_t at = off_t(region.offset + std::uint64_t(y) * pic->pitch);
            // pread leaves the position of the shared descriptor alone. A short read counts as a
            // failure.
            if (::pread(region.fd, rows.data() + std::size_t(y) * pic->width * 4, pic->width * 4, at) !=
                ssize_t(pic->width * 4)) {
                errno = EFAULT;
                return -1;
            }
        }
        // The picture stays shown until hidden or replaced.
        simdev::writeState(dev_, "picture.argb", std::string(rows.begin(), rows.end()));
        const std::string size = std::to_string(pic->width) + " " + std::to_string(pic->height);
        // Written after the pixels, so whoever sees the new size finds the picture already there.
        simdev::writeState(dev_, "shown", size + "\n");
        simdev::appendState(dev_, "log", "show " + size);
        return 0;
    }

private:
    std::string dev_;
};

class DevMemHandle : public simdev::SignalHandle {
public:
    void* mmap(void* addr, size_t len, int prot, int, off_t offset) override {
        kit::kbuf::Region region;
        // The range is checked before the offset is narrowed; otherwise 0x100001000 would be cut
        // to 0x1000 and looked up as that address.
        if (offset < 0 || std::uint64_t(offset) > 0xffffffffu ||
            !kit::kbuf::regionAt(std::uint32_t(offset), len, &region)) {
            errno = EPERM;  // only the kernel buffers are reachable
            return MAP_FAILED;
        }
        // Mapped shared whatever flags the caller gave, so that what is drawn reaches the buffer
        // the picture request reads.
        return ::mmap(addr, len, prot, MAP_SHARED, region.fd, off_t(region.offset));
    }
};

}  // namespace

void registerVrend() {
    for (const char* name : {"display1", "display2"}) {
        const std::string dev = std::string("vrend/") + name;
        // The opener runs long after this loop, so it holds its own copy of dev.
        devport::addDevice(std::string("/dev/vrend/") + name,
                           openerOf(dev, [dev] { return std::make_unique<VrendHandle>(dev); }));
    }
}

void registerDevMem() {
    devport::addDevice("/dev/mem", [](const std::string&, int) -> std::unique_ptr<simdev::Handle> {
        return std::make_unique<DevMemHandle>();
    });
}

}  // namespace stb::sim::kitdev
