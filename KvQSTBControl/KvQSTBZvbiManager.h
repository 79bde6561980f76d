#pragma once
// Teletext of the current channel: a PES filter for the teletext PID on the tuned
// multiplex, its packets taken apart data unit by data unit (KvQSTBTeletextPes: a damaged
// unit loses only itself) into libzvbi's teletext decoder, and decoded pages
// rendered with libzvbi into 32-bit images (0xAARRGGBB, as QImage keeps them):
// - for the teletext layer, which asks for pages by number, steps through the cached
//   ones and follows the colour links, and receives every rendered page, rolling header
//   and clock through teletextPageImageChanged;
// - as teletext subtitles: while a subtitle page is selected and the teletext layer is
//   closed, each reception of that page is cut to its visible cells and queued on the
//   presentation timer, which hands it to the subtitle layer at its time stamp.
//
// GUI thread only: the descriptor is watched by a QSocketNotifier, libzvbi calls back
// synchronously from within the feeding, and every render is deferred to the event loop
// (zero-time single shots), at most one of each kind waiting.
#include <QImage>
#include <QObject>
#include <QRect>

#include <libzvbi.h>

#include <cstdint>
#include <string>

#include "KvQSTBLiveServices.h"
#include "KvQSTBTeletextPes.h"

class QSocketNotifier;
class KvQSTBSubtitleTimer;
class KvQShapeComponent;

class KvQSTBZvbiManager : public QObject, public KvQSTBTeletextDecoder {
    Q_OBJECT
public:
    struct zvbi_page_pair {
        int pgno, subno;
    };
    enum navigation_page_t { NAV_RED = 0, NAV_GREEN = 1, NAV_YELLOW = 2, NAV_BLUE = 3, NAV_4 = 4, NAV_5 = 5 };
    enum render_type_t { RENDER_FULL_PAGE = 0, RENDER_SUBTITLE = 1, RENDER_HEADER = 2, RENDER_CLOCK = 3 };

    static constexpr unsigned int kLeadPerRegion = 150;  // ms per region of a teletext subtitle
    static constexpr int kAnySubpage = VBI_ANY_SUBNO;
    static constexpr int kCellWidth = 12, kCellHeight = 10;
    // Teletext subtitles come on the grid of a whole page: 41 x 25 cells.
    static constexpr int kGridWidth = 492, kGridHeight = 250;
    static constexpr int kSubtitleSeconds = 999999;  // shown until the next one replaces it

    KvQSTBZvbiManager();
    ~KvQSTBZvbiManager() override;

    // KvQSTBTeletextDecoder
    void openPID(int pid, const char* language) override;
    void closePID() override;
    int getPID() const override { return pid; }
    void showSubtitlePage(int pgno) override;
    void stopSubtitles() override;

    // The teletext layer's requests: three-digit decimal pages (100..899; a negative
    // subpage is any), steps through the cached pages (the page chosen is written
    // through `page`), the shown page's colour links.
    void showPage(int page, int subpage);
    bool showNextPage(int* page, int from);
    bool showPrevPage(int* page, int from);
    void showNavigationalPage(navigation_page_t link);
    void teletextPanelClosed();

    // The character-set region libzvbi is given for a language code.
    static int regionForLanguage(const char* language);

    KvQSTBSubtitleTimer* timer() const { return subtitleTimer; }
    // Where the panel proxy keeps its subtitle and teletext layers (its fields); read only
    // while the settings object holds a proxy. The product's wiring sets them.
    void setLayerSlots(KvQShapeComponent* const* subtitle, KvQShapeComponent* const* teletext) {
        subtitleSlot = subtitle;
        teletextSlot = teletext;
    }
    int currentState() const { return state; }
    zvbi_page_pair requested() const { return requestedPage; }

    // The lines of one PES packet, from the demultiplexer; libzvbi's event handler, through a
    // plain function.
    vbi_bool vbiDemuxCallback(const vbi_sliced* lines, unsigned int count, long long pts);
    void vbiEventHandler(vbi_event* event);

    // Feeds PES bytes as the filter gives them (handleNewData's path, and for tests).
    void feed(const std::uint8_t* data, std::size_t length);

signals:
    void teletextPageImageChanged(QImage& image, QRect& region, bool fullPage = false);

public slots:
    void handleNewData(int socket = -1);
    void vbiEventTTXPage();
    void vbiEventTTXHeader();
    void vbiEventTTXSubtitle();

private:
    void _internalShowPage(zvbi_page_pair pair);
    void renderTeletextPage(vbi_page* page, render_type_t type, bool asSubtitle, long long pts);
    void ResetState();
    double decoderTimeFor(long long pts);
    bool fetch(vbi_page* page, zvbi_page_pair pair, int rows, bool navigation);
    bool cached(int decimalPage);
    KvQShapeComponent* layerOf(bool teletext) const;

    KvQSTBSubtitleTimer* subtitleTimer;
    KvQSTBTeletextPes dvbDemux;
    vbi_decoder* decoder;
    std::uint16_t headerRow[40];
    QSocketNotifier* socketNotifier = nullptr;
    int pid = -1;
    zvbi_page_pair requestedPage{-1, -1};
    zvbi_page_pair lastReceivedPage{-1, -1};
    int subtitlePage = -1;
    bool subtitlesActive = false;
    int state = 0;
    bool headerPending = false, pagePending = false, subtitlePending = false;
    long long lastPts = 0;
    double decoderTime = 0;     // libzvbi's clock, which never goes back
    long long previousPts = -1;  // of the last reception, none after a channel switch
    long long subtitlePts = 0;  // the time stamp of the reception the pending subtitle shows
    zvbi_page_pair navLinks[6];
    int fd = -1;
    bool destroying = false;  // the layers may be gone already: leave them alone
    KvQShapeComponent* const* subtitleSlot = nullptr;
    KvQShapeComponent* const* teletextSlot = nullptr;
};
