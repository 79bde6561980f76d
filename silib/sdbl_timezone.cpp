// The box's local time zone from the local time offset that the preferred network sends
// in its TOT: a one-line zone source compiled with the system's zic and installed as
// "/dvbfiles/localtime".
//
// The country code and the offsets come from the broadcast. They reach the zone file and
// the compiled file's name only after checking (three letters, a region of the
// descriptor's six bits); the command line and every path are the library's own, and zic
// runs without a shell.

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "boxroot/boxroot.h"
#include "clock/box_zone.h"
#include "sdbl.h"
#include "sdbl_export_file.h"
#include "sivra_trace.h"
#include "system/system_command.h"

namespace {

constexpr const char* kZoneFolder = "/tmp/zoneinfo";
constexpr const char* kZoneSource = "/tmp/zoneinfo/timezone.txt";
constexpr const char* kZic = "/usr/sbin/zic";
constexpr const char* kInstalledZone = stb::clock::kLocalZoneFile;
constexpr const char* kInstallTemp = "/dvbfiles/localtime_new";
// 12:00 UTC on 1 January 1970: a date without daylight saving anywhere.
constexpr time_t kProbeTime = 43200;
constexpr int kMaxRegion = 63;  // country_region_id has six bits

bool is_country_code(const char* c) {
    if (!c) return false;
    for (int i = 0; i < 3; ++i)
        if (!((c[i] >= 'A' && c[i] <= 'Z') || (c[i] >= 'a' && c[i] <= 'z'))) return false;
    return c[3] == 0;
}

// The network name as a comment: control characters would end the comment line.
std::string printable(const std::string& s) {
    std::string out = s;
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    return out;
}

bool copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out << in.rdbuf();
    out.flush();
    return in.good() && out.good();
}

}  // namespace

void Sdbl::set_preferred_provider(const char* name) {
    std::lock_guard<std::mutex> lock(name_mutex);
    preferred_provider = name ? name : "";
}

void Sdbl::update_system_timezone(int offset, const char* country, int region, DVB_TYPE_ID dvb_type,
                                  HF_CONN_ID hf_conn, int freq) {
    std::string network;
    {
        std::lock_guard<std::recursive_mutex> write(write_mutex);
        CachedStmt q = sql_cache(false, 0,
                                 "SELECT network_name FROM kanalid where hf_conn = $hf_conn AND dvb_type = $dvb_type "
                                 "AND freq = $freq",
                                 {hf_conn, dvb_type, freq});
        if (q.step() != SQLITE_ROW) return;
        network = q.column_text(0);
    }
    std::string provider;
    {
        std::lock_guard<std::mutex> lock(name_mutex);
        provider = preferred_provider;
    }
    sivra_trace(1, "WARNING: Checking mux %d provider %s = timezone %s\n", freq, network.c_str(), provider.c_str());
    if (network != provider) return;

    // The whole offset is compared (tm_gmtoff), so a change by half an hour is applied too,
    // against the zone of the box's own file.
    stb::clock::followBoxZone();
    tm local{};
    const time_t probe = kProbeTime;
    localtime_r(&probe, &local);
    if (local.tm_gmtoff == static_cast<long>(offset) * 60) {
        sivra_trace(1, "WARNING: Timezone OK\n");
        return;
    }
    if (!is_country_code(country) || region < 0 || region > kMaxRegion) {
        sivra_trace(0, "ERROR: Time zone refused: country code or region %d not valid\n", region);
        return;
    }
    const std::string zone = std::string(country) + "_" + std::to_string(region);
    const int magnitude = offset < 0 ? -offset : offset;
    char line[64];
    std::snprintf(line, sizeof line, "Zone %s %c%02d:%02d - %s\n", zone.c_str(), offset > 0 ? ' ' : '-',
                  magnitude / 60, magnitude % 60, country);

    std::lock_guard<std::mutex> one_update(zone_mutex);
    // The process keeps its zone; what it installed already need not be written again.
    struct stat st {};
    const std::string target = stb::boxroot::path(kInstalledZone);
    if (installed_zone == line && ::stat(target.c_str(), &st) == 0) {
        sivra_trace(1, "WARNING: Timezone OK\n");
        return;
    }
    sivra_trace(1, "WARNING: Setting timezone to %d\n", offset);

    const std::string source = stb::boxroot::path(kZoneSource);
    FILE* f = std::fopen(source.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "# Automatically generated timezone file for network %s\n", printable(provider).c_str());
    std::fputs(line, f);
    if (std::fclose(f) != 0) return;

    stb::system::run({kZic, "-d", stb::boxroot::path(kZoneFolder), source});

    const std::string compiled = stb::boxroot::path(std::string(kZoneFolder) + "/" + zone);
    if (::lstat(compiled.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // zic failed: keep the old zone
    // The installed zone is replaced whole, never left half written.
    const std::string temp = stb::boxroot::path(kInstallTemp);
    std::remove(temp.c_str());
    const bool installed = sdbl_export::create_exclusive(temp) && copy_file(compiled, temp) &&
                           sdbl_export::replace_with(temp, target);
    if (installed) {
        installed_zone = line;
        stb::clock::reloadBoxZone();  // the box's clock texts in the new zone from now on
    } else {
        std::remove(temp.c_str());
    }
    std::remove(compiled.c_str());
}
