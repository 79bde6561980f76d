/*
 * Keeps one process-wide list of simulated devices, each a path matcher paired with an opener,
 * behind a mutex. Adding appends to the list and looking up walks it from the newest end, so a
 * later device hides an earlier one.
 */
#include "devport/device_registry.h"

#include <mutex>
#include <vector>

#include "devport/devport.h"

namespace stb::devport {

namespace {
struct Node {
    std::string name;
    simdev::PathMatcher matches;
    simdev::Opener opener;
};

struct Registry {
    std::mutex mutex;
    std::vector<Node> nodes;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: device threads may outlive main
    return *r;
}
}  // namespace

void addDevice(const std::string& name, simdev::PathMatcher matches, simdev::Opener opener) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.nodes.push_back(Node{name, std::move(matches), std::move(opener)});
}

void addDevice(const std::string& exactBoxPath, simdev::Opener opener) {
    addDevice(
        exactBoxPath, [exactBoxPath](const std::string& path) { return path == exactBoxPath; }, std::move(opener));
}

// Matchers run with the mutex held, so they must not call back into this table. The opener is
// returned as a copy and runs unlocked.
simdev::Opener findDevice(const std::string& boxPath) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    for (auto it = r.nodes.rbegin(); it != r.nodes.rend(); ++it)
        if (it->matches(boxPath)) return it->opener;
    return {};
}

}  // namespace stb::devport
