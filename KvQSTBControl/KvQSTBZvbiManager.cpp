/*
 * Pulls teletext PES data from a demultiplexer filter, decodes it with libzvbi and draws pages for
 * the teletext layer and the subtitle timer. Bytes run from handleNewData through feed and
 * vbiDemuxCallback into the decoder, which calls vbiEventHandler for a completed page; that
 * handler only notes the page and queues one of the vbiEvent slots, which fetch and render it. The
 * value of state picks the user: below 10 receptions serve subtitles, 10 means a page was asked
 * for, 11 that it was received or shown. openPID drops the subtitle selection, so showSubtitlePage
 * has to come after it.
 */
#include "KvQSTBZvbiManager.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KvQSTBSettingsAccess.h"
#include "KvQShapeComponent.h"
#include "KvQSTBSubtitleTimer.h"
#include "devport/devport.h"

namespace {

constexpr const char* kDemux = "/dev/dvb/adapter0/demux0";
constexpr std::size_t kReadChunk = 8192;
constexpr int kDefaultRegion = 16;
constexpr double kFrameSeconds = 0.04;
constexpr int kHeaderColumn = 8, kClockColumn = 32, kHeaderColumns = 40;

void eventHandler(vbi_event* event, void* self) { static_cast<KvQSTBZvbiManager*>(self)->vbiEventHandler(event); }

struct RegionCode {
    const char* code;
    int region;
};
// Only the first three letters are compared. The regions are multiples of 8 because libzvbi
// replaces the low three bits with the national option the page itself carries.
const RegionCode kRegions[] = {
    {"est", 32}, {"rus", 32}, {"lit", 32}, {"bul", 32}, {"ukr", 32}, {"fin", 16}, {"eng", 16}, {"spa", 16}, {"swe", 16},
    {"cze", 0},  {"ces", 0},  {"slo", 0},  {"slk", 0},  {"pol", 8},  {"srp", 24}, {"hrv", 24}, {"slv", 24}, {"scc", 24},
    {"scr", 24}, {"rum", 24}, {"ron", 24}, {"gre", 48}, {"ell", 48}, {"ara", 64}, {"heb", 80},
};

// libzvbi writes page 100 as 0x100, so each decimal digit gets its own four bits: 888 becomes 8 *
// 256 + 8 * 16 + 8 = 0x888.
int toBcd(int decimal) { return (decimal / 100) * 256 + ((decimal / 10) % 10) * 16 + decimal % 10; }
int fromBcd(int bcd) { return ((bcd >> 8) & 0xF) * 100 + ((bcd >> 4) & 0xF) * 10 + (bcd & 0xF); }
// Pages a teletext service can carry: magazines 1 to 8, two hex digits.
bool carriable(int pgno) { return pgno >= 0x100 && pgno <= 0x8FF; }

}  // namespace

KvQSTBZvbiManager::KvQSTBZvbiManager() : QObject(nullptr), subtitleTimer(new KvQSTBSubtitleTimer(kLeadPerRegion)) {
    decoder = vbi_decoder_new();
    vbi_event_handler_register(decoder, VBI_EVENT_TTX_PAGE, &eventHandler, this);
    std::memset(headerRow, 0, sizeof headerRow);
    for (auto& l : navLinks) l = {0, kAnySubpage};
}

KvQSTBZvbiManager::~KvQSTBZvbiManager() {
    // Set first: closePID then finds no layers to touch. It still uses the decoder and the
    // subtitle timer, so both are deleted after it.
    destroying = true;
    closePID();
    vbi_decoder_delete(decoder);
    delete subtitleTimer;
}

KvQShapeComponent* KvQSTBZvbiManager::layerOf(bool teletext) const {
    KvQSTBSettingsAccess* s = destroying ? nullptr : KvQSTBSettingsAccess::settings;
    if (!s || !s->proxy()) return nullptr;  // no proxy: no layers
    KvQShapeComponent* const* slot = teletext ? teletextSlot : subtitleSlot;
    return slot ? *slot : nullptr;
}

int KvQSTBZvbiManager::regionForLanguage(const char* language) {
    // A null or shorter code gets region 16, as does an unlisted one; "POL" and "polish" both give
    // 8.
    if (!language || std::strlen(language) < 3) return kDefaultRegion;
    for (const RegionCode& r : kRegions)
        if (strncasecmp(language, r.code, 3) == 0) return r.region;
    return kDefaultRegion;
}

void KvQSTBZvbiManager::openPID(int newPid, const char* language) {
    closePID();
    const int d = stb::devport::open(kDemux, O_RDONLY | O_NONBLOCK);
    if (d < 0) {
        std::fprintf(stderr, "open %s: %s\n", kDemux, std::strerror(errno));
        return;
    }
    dmx_pes_filter_params f{};
    f.pid = std::uint16_t(newPid);
    f.input = DMX_IN_FRONTEND;  // the tuned multiplex: live TV never writes to dvr0
    f.output = DMX_OUT_TAP;
    f.pes_type = DMX_PES_TELETEXT0;
    f.flags = DMX_IMMEDIATE_START;
    if (stb::devport::ioctl(d, DMX_SET_PES_FILTER, &f) != 0) {
        std::fprintf(stderr, "ioctl DMX_SET_PES_FILTER %s: %s\n", kDemux, std::strerror(errno));
        stb::devport::close(d);
        pid = -1;
        return;
    }
    fd = d;
    pid = newPid;
    std::printf("Demuxing started on file descriptor %u for PID %u\n", unsigned(d), unsigned(newPid));
    std::fflush(stdout);
    // The decoder outlives a service, so the region left by the previous language is put back to
    // the default before a different one is set.
    vbi_teletext_set_default_region(decoder, kDefaultRegion);
    const int region = regionForLanguage(language);
    if (region != kDefaultRegion) vbi_teletext_set_default_region(decoder, region);
    socketNotifier = new QSocketNotifier(d, QSocketNotifier::Read, QCoreApplication::instance());
    connect(socketNotifier, SIGNAL(activated(int)), this, SLOT(handleNewData(int)));
    if (KvQShapeComponent* layer = layerOf(false)) layer->setVisible(true);
}

// With nothing open only the reset runs. The notifier is deleted before the descriptor it watches
// is closed, as the number could be reused at once by another open.
void KvQSTBZvbiManager::closePID() {
    if (socketNotifier) {
        if (KvQShapeComponent* layer = layerOf(true)) layer->setVisible(false);
        socketNotifier->disconnect(this);
        delete socketNotifier;
        socketNotifier = nullptr;
        stb::devport::close(fd);
        fd = -1;
        pid = -1;
    }
    ResetState();
}

// Ends both uses and drops half-received data. Single shots already queued are not cancelled: they
// clear their pending flag and return when they find state at 0 and subtitles off. requestedPage
// survives, so stepping can start from it later.
void KvQSTBZvbiManager::ResetState() {
    state = 0;
    stopSubtitles();
    subtitleTimer->reset();
    dvbDemux.reset();
    vbi_channel_switched(decoder, 0);
    // One frame on libzvbi's clock: it then forgets the previous service's pages.
    decoderTime += kFrameSeconds;
    vbi_decode(decoder, nullptr, 0, decoderTime);
    previousPts = -1;  // the next service's time stamps have nothing to do with these
}

double KvQSTBZvbiManager::decoderTimeFor(long long pts) {
    // libzvbi reads a time that goes back as frames lost: it discards the pages being
    // received, and it keeps doing so until the time passes the latest it saw. A new
    // service, a looped or spliced stream or the 33-bit wrap sets the time stamps back, and
    // no page would ever complete again. Its clock moves on by the time stamps' steps, and
    // by one frame across such a jump.
    constexpr long long kPtsMask = (1LL << 33) - 1, kLongestStep = 90000;
    // The mask takes care of the 33-bit wrap: from 2^33 - 1800 to 1800 gives 3600 ticks, or 0.04
    // s. A step back by 3600 gives 2^33 - 3600, beyond the one-second limit, and counts as one
    // frame, as do a repeated time stamp and the first one.
    const long long step = previousPts < 0 ? -1 : ((pts - previousPts) & kPtsMask);
    decoderTime += step > 0 && step <= kLongestStep ? double(step) / 90000.0 : kFrameSeconds;
    previousPts = pts;
    return decoderTime;
}

// Takes the number as libzvbi writes it, 0x888 and not 888, since it is compared directly with
// received page numbers. This call draws nothing itself; the next reception of the page does.
void KvQSTBZvbiManager::showSubtitlePage(int pgno) {
    subtitlePage = pgno;
    subtitlesActive = true;
}

void KvQSTBZvbiManager::stopSubtitles() {
    if (KvQShapeComponent* layer = layerOf(false)) layer->purgeAllItems();
    subtitlesActive = false;
}

// Reads until the non-blocking descriptor is empty (EAGAIN), the data ends or an error comes; an
// interrupted read is tried again. A negative socket stands for the manager's own descriptor.
void KvQSTBZvbiManager::handleNewData(int socket) {
    if (socket < 0) socket = fd;
    std::vector<std::uint8_t> buf(kReadChunk);
    for (;;) {
        const ssize_t n = stb::devport::read(socket, buf.data(), buf.size());
        if (n > 0) {
            feed(buf.data(), std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            std::fprintf(stderr, "read %s: %s\n", kDemux, std::strerror(errno));
        return;
    }
}

void KvQSTBZvbiManager::feed(const std::uint8_t* data, std::size_t length) {
    dvbDemux.push(
        data, length,
        [this](const vbi_sliced* lines, unsigned int count, long long pts) { vbiDemuxCallback(lines, count, pts); },
        [this](const char* why) { std::fprintf(stderr, "teletext: %s: PID %d: %s\n", kDemux, pid, why); });
}

vbi_bool KvQSTBZvbiManager::vbiDemuxCallback(const vbi_sliced* lines, unsigned int count, long long pts) {
    std::vector<vbi_sliced> copy(lines, lines + count);
    // Stored before decoding, because vbi_decode calls vbiEventHandler from inside and that reads
    // lastPts.
    lastPts = pts;
    vbi_decode(decoder, copy.data(), int(count), decoderTimeFor(pts));
    return TRUE;
}

void KvQSTBZvbiManager::vbiEventHandler(vbi_event* event) {
    if (!event || event->type != VBI_EVENT_TTX_PAGE) return;
    const int pgno = event->ev.ttx_page.pgno, subno = event->ev.ttx_page.subno;
    lastReceivedPage = {pgno, subno};
    // While the teletext layer is closed only the chosen subtitle page matters. If one is already
    // waiting, the later reception is not queued, and the time of the first is kept.
    if (state < 10) {
        if (subtitlesActive && pgno == subtitlePage && !subtitlePending) {
            subtitlePts = lastPts;  // this reception's time, not that of later packets
            subtitlePending = true;
            QTimer::singleShot(0, this, &KvQSTBZvbiManager::vbiEventTTXSubtitle);
        }
        return;
    }
    if (requestedPage.pgno != 0 && requestedPage.pgno == pgno &&
        (requestedPage.subno == kAnySubpage || requestedPage.subno == subno)) {
        state = 11;
        if (!pagePending) {
            pagePending = true;
            QTimer::singleShot(0, this, &KvQSTBZvbiManager::vbiEventTTXPage);
        }
        return;
    }
    if (!headerPending) {
        headerPending = true;
        QTimer::singleShot(0, this, &KvQSTBZvbiManager::vbiEventTTXHeader);
    }
}

// True means the page holds a reference into libzvbi's cache, which the caller must give back with
// vbi_unref_page; after false there is nothing to give back.
bool KvQSTBZvbiManager::fetch(vbi_page* page, zvbi_page_pair pair, int rows, bool navigation) {
    if (!carriable(pair.pgno)) return false;
    return vbi_fetch_vt_page(decoder, page, vbi_pgno(pair.pgno), vbi_subno(pair.subno), VBI_WST_LEVEL_3p5, rows,
                             navigation ? TRUE : FALSE);
}

void KvQSTBZvbiManager::vbiEventTTXPage() {
    pagePending = false;
    if (state < 10) return;  // the layer closed meanwhile
    // libzvbi fills only the links a page has: the others must read as none.
    vbi_page page;
    std::memset(&page, 0, sizeof page);
    if (!fetch(&page, requestedPage, 25, true)) return;
    for (int i = 0; i < 6; ++i) {
        const bool link = carriable(page.nav_link[i].pgno) &&
                          (page.nav_link[i].subno == kAnySubpage || (page.nav_link[i].subno >= 0 && page.nav_link[i].subno <= 0x3F7F));
        // A link outside the page or subpage range is stored as page 0, which fetch refuses.
        navLinks[i] = link ? zvbi_page_pair{page.nav_link[i].pgno, page.nav_link[i].subno} : zvbi_page_pair{0, kAnySubpage};
    }
    state = 11;
    renderTeletextPage(&page, RENDER_FULL_PAGE, false, lastPts);
    vbi_unref_page(&page);
}

void KvQSTBZvbiManager::vbiEventTTXHeader() {
    headerPending = false;
    if (state < 10) return;
    vbi_page page;
    if (!fetch(&page, lastReceivedPage, 1, false)) return;
    // While the wanted page is awaited the whole header from column 8 rolls; once it is there,
    // only the clock in columns 32 to 39 changes.
    const render_type_t type = state == 10 ? RENDER_HEADER : RENDER_CLOCK;
    const int first = type == RENDER_HEADER ? kHeaderColumn : kClockColumn;
    // Skips the drawing when the text equals what was last drawn. A page under 40 columns never
    // counts as the same, but renderTeletextPage turns it away.
    bool same = page.rows >= 1 && page.columns >= kHeaderColumns;
    for (int c = first; same && c < kHeaderColumns; ++c) same = page.text[c].unicode == headerRow[c];
    if (!same) renderTeletextPage(&page, type, false, lastPts);
    vbi_unref_page(&page);
}

void KvQSTBZvbiManager::vbiEventTTXSubtitle() {
    subtitlePending = false;
    if (!subtitlesActive || state >= 10) return;
    vbi_page page;
    if (!fetch(&page, {subtitlePage, kAnySubpage}, 25, false)) return;
    renderTeletextPage(&page, RENDER_SUBTITLE, true, subtitlePts);
    vbi_unref_page(&page);
}

void KvQSTBZvbiManager::renderTeletextPage(vbi_page* page, render_type_t type, bool asSubtitle, long long pts) {
    const int columns = page->columns, rows = page->rows;
    int c = 0, r = 0, w = columns, h = rows;
    switch (type) {
    case RENDER_FULL_PAGE: break;
    case RENDER_HEADER: c = kHeaderColumn; w = kHeaderColumns - kHeaderColumn; break;
    case RENDER_CLOCK: c = kClockColumn; w = kHeaderColumns - kClockColumn; break;
    case RENDER_SUBTITLE: {
        // Starts inside out, so right stays -1 when no cell is visible. Cells visible from column
        // 5 to 30 give left 5 and a width of 26.
        int left = columns, top = rows, right = -1, bottom = -1;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                if (page->text[y * columns + x].opacity != VBI_TRANSPARENT_SPACE) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0) {  // nothing visible: clear the subtitle at this time
            QSize grid(kGridWidth, kGridHeight);
            subtitleTimer->newSubtitle(std::uint64_t(pts), new QList<QPixmap*>(), new QList<QRect*>(), grid,
                                       kSubtitleSeconds);
            return;
        }
        c = left;
        r = top;
        w = right - left + 1;
        h = bottom - top + 1;
        break;
    }
    }
    if (w <= 0 || h <= 0 || c + w > columns || r + h > rows) return;  // a page narrower than its kind

    const int width = w * kCellWidth, height = h * kCellHeight;
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4, 0);
    // libzvbi draws nothing in its BGRA format; its RGBA one gives R, G, B, A bytes.
    vbi_draw_vt_page_region(page, VBI_PIXFMT_RGBA32_LE, rgba.data(), width * 4, c, r, w, h, FALSE, TRUE);
    std::vector<std::uint32_t> canvas(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const vbi_char* line = page->text + (r + y / kCellHeight) * columns + c;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
            // libzvbi leaves opacity to the caller: transparent space shows the video.
            const std::uint32_t alpha = line[x / kCellWidth].opacity == VBI_TRANSPARENT_SPACE ? 0u : 0xFFu;
            canvas[std::size_t(y) * width + x] = alpha << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        }
    }
    // Remembers the header text for the comparison in vbiEventTTXHeader. libzvbi's 41st column has
    // no place in the 40 entries.
    if (r == 0)
        for (int x = c; x < kHeaderColumns && x < columns; ++x) headerRow[x] = std::uint16_t(page->text[x].unicode);

    // QRect's second corner is inclusive, hence the - 1: the clock covers x 384 to 479 and y 0 to
    // 9.
    QRect region(QPoint(c * kCellWidth, r * kCellHeight),
                 QPoint(c * kCellWidth + width - 1, r * kCellHeight + height - 1));
    if (!asSubtitle) {
        // This image only borrows canvas, which is gone on return: a slot that keeps the picture
        // has to copy it. RGB32 ignores the alpha, so the layer gets an opaque page.
        QImage image(reinterpret_cast<const uchar*>(canvas.data()), width, height, width * 4, QImage::Format_RGB32);
        emit teletextPageImageChanged(image, region, type == RENDER_FULL_PAGE);
        return;
    }
    QImage image(reinterpret_cast<const uchar*>(canvas.data()), width, height, width * 4, QImage::Format_ARGB32);
    // A raster pixmap may share the image's buffer: give it its own copy.
    auto* images = new QList<QPixmap*>{new QPixmap(QPixmap::fromImage(image.copy()))};
    auto* locations = new QList<QRect*>{new QRect(region)};
    QSize grid(kGridWidth, kGridHeight);
    subtitleTimer->newSubtitle(std::uint64_t(pts), images, locations, grid, kSubtitleSeconds);
}

void KvQSTBZvbiManager::showPage(int page, int subpage) {
    _internalShowPage({toBcd(page), subpage < 0 ? kAnySubpage : toBcd(subpage)});
}

void KvQSTBZvbiManager::_internalShowPage(zvbi_page_pair pair) {
    requestedPage = pair;
    state = 10;
    // Tries the cache first; if the page is not there, state 10 lets the headers roll until it
    // arrives.
    QTimer::singleShot(0, this, &KvQSTBZvbiManager::vbiEventTTXPage);
}

void KvQSTBZvbiManager::showNavigationalPage(navigation_page_t link) {
    const int i = int(link);
    if (i < 0 || i >= 6) return;
    _internalShowPage(navLinks[i]);
}

bool KvQSTBZvbiManager::cached(int decimalPage) {
    vbi_page page;
    if (!fetch(&page, {toBcd(decimalPage), kAnySubpage}, 1, false)) return false;
    vbi_unref_page(&page);
    return true;
}

bool KvQSTBZvbiManager::showNextPage(int* page, int from) {
    if (from < 0) from = carriable(requestedPage.pgno) ? fromBcd(requestedPage.pgno) : 100;
    // Counts from 0 to 799 and wraps: from 899 the next is 100. This neighbour is the answer when
    // no page is cached; otherwise the loop takes the nearest cached one, and the starting page
    // itself comes last, at k = 800.
    int chosen = ((from - 100 + 1) % 800 + 800) % 800 + 100;
    for (int k = 1; k <= 800; ++k) {
        const int candidate = ((from - 100 + k) % 800 + 800) % 800 + 100;
        if (cached(candidate)) {
            chosen = candidate;
            break;
        }
    }
    if (page) *page = chosen;
    showPage(chosen, -1);
    return true;
}

bool KvQSTBZvbiManager::showPrevPage(int* page, int from) {
    if (from < 0) from = carriable(requestedPage.pgno) ? fromBcd(requestedPage.pgno) : 100;
    // Backwards from 100, -1 % 800 is -1 in C++; adding 800 before the second remainder makes it
    // 799, page 899.
    int chosen = ((from - 100 - 1) % 800 + 800) % 800 + 100;
    for (int k = 1; k <= 800; ++k) {
        const int candidate = ((from - 100 - k) % 800 + 800) % 800 + 100;
        if (cached(candidate)) {
            chosen = candidate;
            break;
        }
    }
    if (page) *page = chosen;
    showPage(chosen, -1);
    return true;
}

void KvQSTBZvbiManager::teletextPanelClosed() {
    state = 0;
    // The page may not be sent again for a while, so the subtitle is drawn from the cache, stamped
    // with the latest time received.
    if (subtitlesActive && !subtitlePending) {
        subtitlePts = lastPts;
        subtitlePending = true;
        QTimer::singleShot(0, this, &KvQSTBZvbiManager::vbiEventTTXSubtitle);
    }
}
