#pragma once
// Box roots with real databases for the GUI database tests: the configuration database
// that stb-root lays, and the information and guide databases that a sweep of the
// generated air leaves. The sweep runs once for all test programs (it is heavy; its
// files are kept in the build tree); each test gets its own copies.
#include <string>

namespace stb::test {

// The time the swept generated air was made for: its guide runs 8 days from that day's
// midnight (2026-12-27 00:00 UTC), and its present and following shows are that time's.
constexpr long long kSweptAirTime = 1798329600LL + 10 * 3600;

// Lays a box root at rootDir with stb-root. Returns an empty text, or what failed.
std::string layBoxRoot(const std::string& rootDir);

// Copies "/tmp/dvb_info.db" and "/tmp/dvb_info_epg.db" of one sweep of the generated
// network (every multiplex, present/following and schedule) into rootDir's /tmp, and
// into /dvbfiles and /FactorySettings as the stored copies. Empty text, or what failed.
std::string copySweptDatabases(const std::string& rootDir);

// The same for a scan of a capture of testdata/ts on one frequency (hz, in decimal).
std::string copyCaptureDatabases(const std::string& rootDir, const std::string& capture, const std::string& hz);

}  // namespace stb::test
