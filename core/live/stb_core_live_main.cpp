// stb-core-live: the core engine on its real parts, playing the box's channels on the
// chip's screen until the application's entry exists. It starts the core on the box root,
// shows the first channel of the channel database and zaps with the remote's channel and
// digit keys (the FIFO of stb-remote, or a VNC viewer's keyboard with STB_VNC_PORT).
#include <directfb.h>
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boxLock.h"
#include "coreHarness.h"
#include "dfb/event_wait.h"
#include "ffmpegBoxLog.h"
#include "ormelStbCodes.h"
#include "ormelStbLiveChannels.h"
#include "ormelStbRealParts.h"
#include "sound/alsa_setup.h"

namespace {

// The only thing the signal handler touches, since little else may be done inside one. EXIT sets
// it too, and the key loop in main looks at it between waits.
std::atomic<bool> stopping{false};
void onSignal(int) { stopping.store(true); }

void usage(FILE* out) {
    std::fputs(
        "Usage: stb-core-live --root DIR [--lcn N]\n"
        "Starts the core engine on its real parts in the box root DIR, shows the channel\n"
        "with logical number N (default: the first) and zaps with the remote's CHANNEL_UP,\n"
        "CHANNEL_DOWN and digit keys (stb-remote --root DIR KEY, or a VNC viewer when\n"
        "STB_VNC_PORT is set). EXIT or a signal ends it.\n"
        "  --root DIR  the box root (scripts/run lays one and sweeps its air)\n"
        "  --lcn N     the logical channel number to start with\n"
        "  --help      this text\n"
        "Exit status: 0 ended by EXIT or a signal, 1 the core or the channel failed (or\n"
        "another box runs on DIR), 2 a refused argument (also --lcn N without channel N).\n",
        out);
}

// Shows channels on a running core and remembers the place in the list. It borrows the core, which
// must outlive it, and the list must not be empty: step() divides by its size.
struct Player {
    stb::coretest::CoreHarness& core;
    std::vector<LiveChannel> channels;
    size_t current = 0;

    // Posts ShowChannel and blocks until the reply or the end of the wait. `current` moves only on
    // success, so after a failed zap the next step counts from the last channel that was shown.
    bool show(size_t index) {
        const LiveChannel& c = channels[index];
        COrmelStbShowChannelData record;
        record.setChannel(c.channel);
        record.setAudioPID(c.audioPid);
        record.setTuner(0);
        record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
        const auto answer = core.awaitReply(core.post(KvQSTBCommandInterface::Command::ShowChannel, &record));
        const bool ok = answer.arrived && answer.errorCode == 0;
        std::printf("%s %d %s%s", ok ? "showing" : "could not show", c.lcn, c.name.c_str(), c.radio ? " (radio)" : "");
        if (!ok) std::printf(": %s %d", answer.arrived ? "failure" : "no answer", answer.errorCode);
        std::printf("\n");
        std::fflush(stdout);
        if (ok) current = index;
        return ok;
    }
    void step(int by) {
        const size_t n = channels.size();
        // The remainder is lifted above zero before it becomes unsigned, so the list wraps at both
        // ends. With 12 channels at index 0, step(-1) gives -1 + 12 = 11 and (0 + 12 + 11) % 12 =
        // 11, the last one.
        show((current + n + size_t(by % int(n) + int(n))) % n);
    }
    void byNumber(int lcn) {
        // If several channels share a number the first in the list is shown, which is the lowest
        // database channel by the reader's sort order.
        for (size_t i = 0; i < channels.size(); ++i)
            if (channels[i].lcn == lcn) {
                show(i);
                return;
            }
        std::printf("no channel %d\n", lcn);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A line a key brought shows at once, whatever stdout is.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string root;
    // -1 means that no --lcn was given; the range check below keeps a given value from being
    // negative.
    int lcn = -1;
    static const option options[] = {
        {"root", required_argument, nullptr, 'r'}, {"lcn", required_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    for (int o; (o = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (o) {
        case 'r': root = optarg; break;
        case 'l': {
            char* end = nullptr;
            const long v = std::strtol(optarg, &end, 10);
            // Refuses an empty text, trailing characters ("12x" stops at the x) and values out of
            // range. A number too big for long needs no errno check, as strtol then returns the
            // largest or smallest long, which the range refuses.
            if (!*optarg || *end || v < 0 || v > 65535) {
                std::fprintf(stderr, "stb-core-live: --lcn %s: not a channel number (0..65535)\n", optarg);
                return 2;
            }
            lcn = int(v);
            break;
        }
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "stb-core-live: %s: unexpected argument\n", argv[optind]);
        return 2;
    }
    if (root.empty()) {
        std::fprintf(stderr, "stb-core-live: --root DIR is needed\n");
        return 2;
    }
    if (access(root.c_str(), R_OK | W_OK | X_OK) != 0) {
        std::fprintf(stderr, "stb-core-live: %s: not a box root this user can use\n", root.c_str());
        return 2;
    }
    // Held until main returns. It is declared before the core, so it is destroyed after it, and
    // the root stays taken as long as the core object exists.
    BoxLock lock;
    std::string why;
    if (!lock.take(root, &why)) {
        std::fprintf(stderr, "stb-core-live: %s\n", why.c_str());
        return 1;
    }
    ::setenv("STB_ROOT", root.c_str(), 1);
    // The box's DirectFB system and mixer, whatever the calling shell had chosen.
    ::unsetenv("STB_DFB_SYSTEM");
    if (!stb::sound::setUpAlsa()) {
        std::fprintf(stderr, "stb-core-live: %s/etc/asound.conf: cannot set up the box's sound\n", root.c_str());
        return 1;
    }

    // A box path without the root: the reader maps it through stb::boxroot. The access() call
    // below works on the host's path and so puts the root in front itself.
    std::vector<LiveChannel> channels = readLiveChannels("/tmp/dvb_info.db", &why);
    if (channels.empty()) {
        // The advice to sweep is given only when the file is missing; a database that exists but
        // cannot be read, or has no channels, keeps the reader's own reason.
        const bool unswept = access((root + "/tmp/dvb_info.db").c_str(), F_OK) != 0;
        if (unswept)
            why += "; the root has no channel database yet: sweep its air first (scripts/run, or "
                   "build/silib/scan/sivra-scan --root " + root + ")";
        std::fprintf(stderr, "stb-core-live: %s\n", why.c_str());
        return 1;
    }
    size_t first = 0;
    if (lcn >= 0) {
        // The list's size stands for "not found", as no index reaches it. The check comes before
        // the core is created, so a wrong number costs no start and ends with status 2.
        first = channels.size();
        for (size_t i = 0; i < channels.size(); ++i)
            if (channels[i].lcn == lcn) first = i;
        if (first == channels.size()) {
            std::string numbers;
            for (const LiveChannel& c : channels) numbers += (numbers.empty() ? "" : " ") + std::to_string(c.lcn);
            std::fprintf(stderr, "stb-core-live: --lcn %d: no channel %d in %s/tmp/dvb_info.db (it has %s)\n", lcn,
                         lcn, root.c_str(), numbers.c_str());
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // The order matters: the harness brings the log, FFmpeg's callback has to be in place before a
    // decoder runs, and the parts have to be installed before core.start() uses them.
    stb::coretest::CoreHarness core;  // with it the box's log
    routeFfmpegMessagesToTheBoxLog();
    installOrmelStbParts(ormelStbRealParts());
    stb::coretest::layBox(true, false);
    if (const int r = core.start(); r != 0) {
        std::fprintf(stderr, "stb-core-live: the core did not start: %d\n", r);
        return 1;
    }
    Player player{core, channels};
    if (!player.show(first)) return 1;

    IDirectFB* dfb = core.dfb();
    IDirectFBEventBuffer* keys = nullptr;
    // DFB_TRUE asks for the keys whatever has the focus. Without a buffer the program goes on
    // showing the first channel, and only a signal ends it.
    if (dfb->CreateInputEventBuffer(dfb, DICAPS_KEYS, DFB_TRUE, &keys) != DFB_OK) {
        std::fprintf(stderr, "stb-core-live: no key input from DirectFB; zapping is off\n");
    }
    while (!stopping.load()) {
        if (!keys) {
            sleep(1);
            continue;
        }
        // The wait is limited so that the loop gets back to `stopping` even when no key comes.
        if (stb::dfb::waitForEventWithTimeout(keys, 0, 200) != DFB_OK) continue;
        DFBEvent event;
        // Empties the queue before waiting again. Keys pressed while show() blocked are handled
        // here one by one, and EXIT only sets the flag, so keys queued behind it still run.
        while (keys->GetEvent(keys, &event) == DFB_OK) {
            // Releases are skipped, or one push of a key would zap twice.
            if (event.clazz != DFEC_INPUT || event.input.type != DIET_KEYPRESS) continue;
            const DFBInputDeviceKeySymbol key = event.input.key_symbol;
            // A digit acts at once as a whole number, so the keys reach logical numbers 0 to 9
            // directly and higher ones only by stepping.
            if (key == DIKS_CHANNEL_UP) player.step(1);
            else if (key == DIKS_CHANNEL_DOWN) player.step(-1);
            else if (key >= DIKS_0 && key <= DIKS_9) player.byNumber(int(key - DIKS_0));
            else if (key == DIKS_EXIT) stopping.store(true);
        }
    }
    // The buffer came from the core's DirectFB, so it is given back before the core stops.
    if (keys) keys->Release(keys);
    core.stop();
    std::printf("stopped\n");
    return 0;
}
