/*
 * Passes composed pictures between processes through a shared mapped file, and saves them as PNG.
 * A reader raises the request counter and sleeps on done; the writer, woken from waitRequest,
 * draws between begin and end, and end stores the answered request in done and wakes the readers.
 * The writes counter is odd while pixels change, so a reader can tell a torn copy and take
 * another. The writer's pid in the header shows readers whether anyone is there to answer.
 */
#include "screen/picture_file.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "boxroot/boxroot.h"

namespace stb::screen {

namespace {

constexpr char kMagic[8] = {'S', 'T', 'B', 'S', 'C', 'R', 'N', '1'};
// Sized for the largest picture from the start, so a change of picture size never needs a new
// mapping.
constexpr std::size_t kFileSize = sizeof(PictureHeader) + std::size_t(kMaxWidth) * kMaxHeight * 4;

std::uint32_t* pixelsOf(PictureHeader* h) {
    return reinterpret_cast<std::uint32_t*>(h + 1);
}

// Acquire pairs with the writer's release stores: whoever sees a new counter value also sees what
// was written before it.
std::uint32_t load(const std::uint32_t* w) {
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

// The kernel sleeps only if the word still equals seen, so a change between the caller's check and
// this call isn't missed. Wake-up, timeout and signal look alike here, so callers check their
// condition again. A timeout of 1500 becomes 1 s and 500000000 ns.
void futexWait(std::uint32_t* word, std::uint32_t seen, int timeoutMs) {
    timespec ts{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L};
    ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void futexWake(std::uint32_t* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void* mapFile(const std::string& path, bool create, std::size_t size) {
    int fd = ::open(path.c_str(), (create ? O_RDWR | O_CREAT : O_RDWR) | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A short file is extended when creating and refused when reading, because touching mapped
    // pages beyond the end of a file raises SIGBUS. A longer file is left as it is.
    if (::fstat(fd, &st) != 0 || (std::size_t(st.st_size) < size && (!create || ::ftruncate(fd, off_t(size)) != 0))) {
        ::close(fd);
        return nullptr;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return p == MAP_FAILED ? nullptr : p;
}

// The monotonic clock keeps deadlines right when the wall clock is set.
long long nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string pictureBoxPath() {
    return "/sim/screen/picture";
}

std::unique_ptr<PictureWriter> PictureWriter::create() {
    // On the box (no root) nobody looks: the television shows the picture.
    if (boxroot::onBox()) return nullptr;
    const std::string dir = boxroot::path("/sim/screen");
    ::mkdir(boxroot::path("/sim").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    void* p = mapFile(boxroot::path(pictureBoxPath()), true, kFileSize);
    if (!p) return nullptr;
    std::unique_ptr<PictureWriter> w(new PictureWriter);
    w->header_ = static_cast<PictureHeader*>(p);
    w->size_ = kFileSize;
    PictureHeader* h = w->header_;
    h->width = h->height = 0;
    h->generation = 0;
    // Requests left over from an earlier run count as answered: with request at 7, done becomes 7
    // and waitRequest sleeps until a reader makes it 8.
    __atomic_store_n(&h->done, load(&h->request), __ATOMIC_RELEASE);
    std::memcpy(h->magic, kMagic, sizeof kMagic);
    // The pid is stored last, with release, because a live pid tells readers that the rest of the
    // header is ready.
    __atomic_store_n(&h->pid, std::int32_t(::getpid()), __ATOMIC_RELEASE);
    return w;
}

PictureWriter::~PictureWriter() {
    if (!header_) return;
    // Clearing the pid before the wake lets sleeping readers find no writer and return NoBox
    // rather than wait out their timeout.
    __atomic_store_n(&header_->pid, 0, __ATOMIC_RELEASE);
    futexWake(&header_->done);
    ::munmap(header_, size_);
}

std::uint32_t PictureWriter::pendingRequest() const {
    return load(&header_->request);
}

// Returns at once if a request is already open. False means that none came, whether the time ran
// out or wake() ended the sleep.
bool PictureWriter::waitRequest(int timeoutMs) {
    const std::uint32_t r = load(&header_->request);
    if (r != load(&header_->done)) return true;
    futexWait(&header_->request, r, timeoutMs);
    return load(&header_->request) != load(&header_->done);
}

void PictureWriter::publish(const Picture& picture, std::uint32_t answers, std::uint32_t rateMilliHz) {
    // begin may cut the size to the limits, so rows are copied singly: the source advances by the
    // picture's width, the target by the canvas's.
    const Canvas c = begin(picture.width, picture.height);
    for (int y = 0; y < c.height; ++y)
        std::memcpy(c.pixels + std::size_t(y) * std::size_t(c.width),
                    picture.pixels.data() + std::size_t(y) * std::size_t(picture.width), std::size_t(c.width) * 4);
    end(c, answers, rateMilliHz);
}

Canvas PictureWriter::begin(int width, int height) {
    PictureHeader* h = header_;
    // A plain load and store rather than an atomic add, which relies on there being a single
    // writer. Each begin needs its end, or writes stays odd and readers keep waiting.
    __atomic_store_n(&h->writes, load(&h->writes) + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);  // odd before the first pixel changes
    return Canvas{pixelsOf(h), std::clamp(width, 0, kMaxWidth), std::clamp(height, 0, kMaxHeight)};
}

void PictureWriter::end(const Canvas& picture, std::uint32_t answers, std::uint32_t rateMilliHz) {
    PictureHeader* h = header_;
    h->width = std::uint32_t(picture.width);
    h->height = std::uint32_t(picture.height);
    h->rateMilliHz = rateMilliHz;
    __atomic_add_fetch(&h->generation, 1, __ATOMIC_RELEASE);
    // Release keeps the even value from being seen before the pixels and size. It comes before
    // done, so a reader released by done normally finds a whole picture. answers should be a
    // request number read before composing began, or a reader could get a picture older than its
    // request.
    __atomic_store_n(&h->writes, load(&h->writes) + 1, __ATOMIC_RELEASE);
    __atomic_store_n(&h->done, answers, __ATOMIC_RELEASE);
    futexWake(&h->done);
}

void PictureWriter::releasePages() {
    // Whole pages of the picture only; the file keeps their contents for readers.
    const long page = ::sysconf(_SC_PAGESIZE);
    // Rounds up to a page boundary, so the page holding the header and the first pixels is kept.
    const auto first = (reinterpret_cast<std::uintptr_t>(pixelsOf(header_)) + std::uintptr_t(page) - 1) &
                       ~std::uintptr_t(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(header_) + size_;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

// Leaves the counter alone, so a waitRequest ended this way returns false unless a request is
// open.
void PictureWriter::wake() {
    futexWake(&header_->request);
}

PictureReader::PictureReader(const std::string& root) {
    path_ = root.empty() ? boxroot::path(pictureBoxPath()) : root + pictureBoxPath();
}

PictureReader::~PictureReader() {
    if (header_) ::munmap(header_, size_);
}

// Mapping waits until the first fetch and is tried again after a failure, so a reader may be
// created before the box has made the file.
bool PictureReader::map() {
    if (header_) return true;
    void* p = mapFile(path_, false, kFileSize);
    if (!p) return false;
    header_ = static_cast<PictureHeader*>(p);
    size_ = kFileSize;
    return true;
}

ReadResult PictureReader::fetch(Picture& out, int timeoutMs, std::uint32_t* rateMilliHz) {
    if (!map() || std::memcmp(header_->magic, kMagic, sizeof kMagic) != 0) return ReadResult::NoBox;
    const auto alive = [this] {
        const std::int32_t pid = __atomic_load_n(&header_->pid, __ATOMIC_ACQUIRE);
        // Signal 0 only tests that the process exists, and EPERM means it does but belongs to
        // another user. The pid > 0 test matters because kill(0, 0) addresses the caller's own
        // group and would succeed.
        return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
    };
    if (!alive()) return ReadResult::NoBox;
    const std::uint32_t mine = __atomic_add_fetch(&header_->request, 1, __ATOMIC_ACQ_REL);
    futexWake(&header_->request);
    const long long end = nowMs() + timeoutMs;
    for (;;) {
        const std::uint32_t done = load(&header_->done);
        // The signed difference survives wrap-around: with mine at 2, done at 0xFFFFFFFF gives -3
        // and waits, while 3 gives 1 and goes on. One picture can thus answer several readers.
        if (std::int32_t(done - mine) >= 0) break;
        if (!alive()) return ReadResult::NoBox;
        if (nowMs() >= end) return ReadResult::Timeout;
        // Sleeps in slices of 50 ms so that a writer that died without a wake is noticed.
        futexWait(&header_->done, done, 50);
    }
    // A picture being written while it is copied (another viewer's request) is copied again
    // once it is whole.
    for (;;) {
        const std::uint32_t writes = load(&header_->writes);
        if (writes & 1) {
            if (!alive()) return ReadResult::NoBox;
            if (nowMs() >= end) return ReadResult::Timeout;
            futexWait(&header_->done, load(&header_->done), 5);
            continue;
        }
        const int w = int(load(&header_->width)), h = int(load(&header_->height));
        if (w < 0 || h < 0 || w > kMaxWidth || h > kMaxHeight) return ReadResult::NoBox;  // not a picture of ours
        out.width = w;
        out.height = h;
        out.pixels.assign(pixelsOf(header_), pixelsOf(header_) + std::size_t(w) * std::size_t(h));
        if (rateMilliHz) *rateMilliHz = header_->rateMilliHz;
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        // An unchanged counter proves that no write overlapped the copy. If it went from 6 to 8,
        // the copy may mix two pictures and is taken again.
        if (__atomic_load_n(&header_->writes, __ATOMIC_RELAXED) == writes) return ReadResult::Ok;
    }
}

bool savePng(const Picture& picture, const std::string& hostPath) {
    if (picture.width <= 0 || picture.height <= 0) return false;
    FILE* out = std::fopen(hostPath.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // volatile, because ok is used after a longjmp. row is allocated before setjmp, so an error
    // jump doesn't skip its destructor.
    volatile bool ok = png && info;
    std::vector<unsigned char> row(std::size_t(picture.width) * 3);
    // libpng reports errors by jumping back here with a nonzero value, which leads to the else
    // branch.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_IHDR(png, info, unsigned(picture.width), unsigned(picture.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < picture.height; ++y) {
            const std::uint32_t* src = picture.pixels.data() + std::size_t(y) * std::size_t(picture.width);
            for (int x = 0; x < picture.width; ++x) {
                // Alpha is dropped: 0xFF204080 is stored as the bytes 0x20, 0x40, 0x80.
                row[std::size_t(x) * 3] = (unsigned char)(src[x] >> 16);
                row[std::size_t(x) * 3 + 1] = (unsigned char)(src[x] >> 8);
                row[std::size_t(x) * 3 + 2] = (unsigned char)src[x];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that it runs even after an error, and its own failure to flush counts
    // too. A failed save leaves the partial file behind.
    return std::fclose(out) == 0 && ok;
}

}  // namespace stb::screen
