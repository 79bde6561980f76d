/*
 * Connects the simulated DVB feed to the attached players through one shared sink. Route starts
 * and final stops go to every player, while packets and buffer room concern only the one attached
 * last; when it leaves, the one before it takes over.
 */
#include "videoprov/feed_hub.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dvb/decoder_sink.h"
#include "videoprov/player.h"

namespace stb::videoprov {

namespace {

// Calls into players are made with the mutex held, so once detach() returns no call into that
// player is running or will follow.
class FeedHub final : public sim::dvb::DecoderSink {
public:
    std::size_t accept(const std::uint8_t* ts, std::size_t len) override {
        (void)ts;
        std::lock_guard<std::mutex> l(mutex_);
        // Without a player everything is accepted and dropped, so the writer does not stall.
        return players_.empty() ? len : players_.back()->accept(len);
    }
    void routeStarted(std::uint16_t pid, int pesType) override {
        std::lock_guard<std::mutex> l(mutex_);
        ++routes_[pesType];
        (void)pid;
        for (Player* p : players_) p->routeStarted(pesType);
    }
    void routeStopped(std::uint16_t pid, int pesType) override {
        std::lock_guard<std::mutex> l(mutex_);
        (void)pid;
        // Routes are counted per type: with two of one type running, the first stop stays silent
        // and the second is passed on.
        if (routes_[pesType] > 0 && --routes_[pesType] == 0)
            for (Player* p : players_) p->routeStopped(pesType);
    }
    void packets(std::uint16_t pid, int pesType, const std::uint8_t* data, std::size_t count) override {
        (void)pid;
        std::lock_guard<std::mutex> l(mutex_);
        if (!players_.empty()) players_.back()->packets(pesType, data, count);
    }

    void attach(Player* p) {
        std::lock_guard<std::mutex> l(mutex_);
        players_.push_back(p);
        // Replays routes already running, which a player attached late would otherwise never hear
        // of.
        for (const auto& [type, n] : routes_)
            if (n > 0) p->routeStarted(type);
    }
    void detach(Player* p) {
        std::lock_guard<std::mutex> l(mutex_);
        for (auto it = players_.begin(); it != players_.end(); ++it)
            if (*it == p) {
                players_.erase(it);
                break;
            }
    }

private:
    std::mutex mutex_;
    std::vector<Player*> players_;
    std::map<int, int> routes_;
};

std::shared_ptr<FeedHub> hub() {
    static std::once_flag once;
    // Shared with the sink registry, which receives it once on first use.
    static std::shared_ptr<FeedHub> h;
    std::call_once(once, [] {
        h = std::make_shared<FeedHub>();
        sim::dvb::setDecoderSink(h);
    });
    return h;
}

}  // namespace

void attachFeed(Player* player) {
    auto h = hub();
    // A test may have put a sink of its own in meanwhile; the chip's decoder takes over.
    if (sim::dvb::decoderSink() != h) sim::dvb::setDecoderSink(h);
    h->attach(player);
}
void detachFeed(Player* player) {
    hub()->detach(player);
    // A writer blocked on the released decoder's full buffer goes on: the feed now drops.
    sim::dvb::decoderSpaceAvailable();
}

}  // namespace stb::videoprov
