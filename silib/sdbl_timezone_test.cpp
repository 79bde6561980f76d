// The time zone from the TOT: the zone source, Debian's zic, the installed zone and the
// local time it gives, and the broadcast values that must not reach files or commands.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

#include "boxroot/boxroot.h"
#include "sdbl_test_fixture.h"
#include "sivra_trace.h"

using namespace sdbl_test;

namespace {

constexpr int kFreq = 506000000;
constexpr const char* kSource = "/tmp/zoneinfo/timezone.txt";
constexpr const char* kInstalled = "/dvbfiles/localtime";

class TimezoneTest : public SdblTest {
protected:
    void SetUp() override {
        SdblTest::SetUp();
        useZone("UTC0");
        sivra_set_verbosity(1);
        network("vesmar");
    }
    void TearDown() override {
        useZone("UTC0");
        SdblTest::TearDown();
    }
    void network(const std::string& name) {
        ASSERT_EQ(db->sql_exec(db->db_handle(), "DELETE FROM kanalid;"), SQLITE_DONE);
        ASSERT_EQ(db->sql_exec(db->db_handle(),
                               "INSERT INTO kanalid (freq, pat_prnr, network_name) VALUES (?, 1, ?), (?, 2, ?);",
                               {kFreq, name, kFreq, name}),
                  SQLITE_DONE);
    }
    // The process's zone (the test runs in a process of its own).
    static void useZone(const std::string& tz) {
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    // The UTC offset in seconds and the local hh:mm that a zone file gives at a time.
    static std::string localTimeIn(const std::string& zoneFile, time_t t) {
        useZone("UTC0");  // glibc reads a zone file again only when TZ changes
        useZone(":" + zoneFile);
        tm local{};
        localtime_r(&t, &local);
        char text[64];
        std::snprintf(text, sizeof text, "%02d:%02d %s %+ld", local.tm_hour, local.tm_min, local.tm_zone,
                      local.tm_gmtoff);
        useZone("UTC0");
        return text;
    }
    std::string update(int offset, const char* country, int region, int freq = kFreq) {
        testing::internal::CaptureStderr();
        db->update_system_timezone(offset, country, region, 0, 0, freq);
        return testing::internal::GetCapturedStderr();
    }
    bool exists(const std::string& box) const {
        struct stat st;
        return ::lstat(hostPath(box).c_str(), &st) == 0;
    }
};

}  // namespace

TEST_F(TimezoneTest, AnOffsetOfThePreferredNetworkIsCompiledAndInstalled) {
    const std::string log = update(120, "DEU", 0);
    EXPECT_NE(log.find("WARNING: Checking mux 506000000 provider vesmar = timezone vesmar\n"), std::string::npos);
    EXPECT_NE(log.find("WARNING: Setting timezone to 120\n"), std::string::npos);
    EXPECT_EQ(readBoxFile(kSource),
              "# Automatically generated timezone file for network vesmar\n"
              "Zone DEU_0  02:00 - DEU\n");
    ASSERT_TRUE(exists(kInstalled));
    EXPECT_FALSE(exists("/tmp/zoneinfo/DEU_0"));  // the compiled file moved on
    EXPECT_FALSE(exists("/dvbfiles/localtime_new"));
    // 2019-01-19 19:00 UTC is 21:00 in the zone, all year round.
    EXPECT_EQ(localTimeIn(hostPath(kInstalled), 1547924400), "21:00 DEU +7200");
    EXPECT_EQ(localTimeIn(hostPath(kInstalled), 1563562800), "21:00 DEU +7200");

    // The process now runs in that zone: nothing to do.
    ASSERT_EQ(std::remove(hostPath(kSource).c_str()), 0);
    useZone(":" + hostPath(kInstalled));
    EXPECT_NE(update(120, "DEU", 0).find("WARNING: Timezone OK\n"), std::string::npos);
    EXPECT_FALSE(exists(kSource));
}

TEST_F(TimezoneTest, ZoneLinesForNegativeZeroAndHalfHourOffsets) {
    struct Case {
        int offset;
        const char* country;
        int region;
        const char* line;
        const char* local;  // at 12:00 UTC on 1 January 1970
    };
    const Case cases[] = {
        {-90, "XXX", 1, "Zone XXX_1 -01:30 - XXX\n", "10:30 XXX -5400"},
        {0, "GBR", 3, "Zone GBR_3 -00:00 - GBR\n", "12:00 GBR +0"},
        {330, "ind", 63, "Zone ind_63  05:30 - ind\n", "17:30 ind +19800"},
        {-600, "USA", 2, "Zone USA_2 -10:00 - USA\n", "02:00 USA -36000"},
    };
    for (const Case& c : cases) {
        std::remove(hostPath(kInstalled).c_str());
        useZone("ZZZ+11");  // a zone none of them matches
        update(c.offset, c.country, c.region);
        EXPECT_EQ(readBoxFile(kSource), std::string("# Automatically generated timezone file for network vesmar\n") +
                                            c.line);
        ASSERT_TRUE(exists(kInstalled)) << c.line;
        EXPECT_EQ(localTimeIn(hostPath(kInstalled), 43200), c.local);
    }
}

TEST_F(TimezoneTest, AHalfHourChangeIsNotTakenForTheSameZone) {
    update(300, "IND", 0);
    useZone(":" + hostPath(kInstalled));
    // +05:30 has the same whole hours as +05:00 and is applied all the same.
    const std::string log = update(330, "IND", 0);
    EXPECT_EQ(log.find("Timezone OK"), std::string::npos);
    EXPECT_EQ(localTimeIn(hostPath(kInstalled), 43200), "17:30 IND +19800");
}

TEST_F(TimezoneTest, AZoneInstalledOnceIsNotWrittenOnEveryTot) {
    update(60, "CZE", 0);
    ASSERT_TRUE(exists(kInstalled));
    ASSERT_EQ(std::remove(hostPath(kSource).c_str()), 0);
    // The process keeps running in UTC; the next TOTs bring the same offset.
    EXPECT_NE(update(60, "CZE", 0).find("WARNING: Timezone OK\n"), std::string::npos);
    EXPECT_FALSE(exists(kSource));
    // Summer time: the new offset is installed.
    update(120, "CZE", 0);
    EXPECT_TRUE(exists(kSource));
    EXPECT_EQ(localTimeIn(hostPath(kInstalled), 43200), "14:00 CZE +7200");
}

TEST_F(TimezoneTest, OtherNetworksAndUnknownMultiplexesChangeNothing) {
    for (const char* name : {"Vesmar", "vesmar ", "vesmar2", ""}) {
        network(name);
        update(120, "DEU", 0);
        EXPECT_FALSE(exists(kSource)) << name;
    }
    network("vesmar");
    update(120, "DEU", 0, kFreq + 8000000);
    EXPECT_FALSE(exists(kSource));
    db->set_preferred_provider("Other net");
    network("Other net");
    update(120, "DEU", 0);
    EXPECT_NE(readBoxFile(kSource).find("network Other net\n"), std::string::npos);
}

TEST_F(TimezoneTest, BroadcastValuesThatAreNoCountryCodeWriteNothing) {
    const struct {
        const char* country;
        int region;
    } refused[] = {{"D/E", 0}, {"..", 0}, {"DE", 0}, {"DEUX", 0}, {"D E", 0}, {"DE\n", 0},
                   {"DE-", 0}, {"DEU", -1}, {"DEU", 64}, {nullptr, 0}, {"", 0}};
    for (const auto& r : refused) {
        update(120, r.country, r.region);
        EXPECT_FALSE(exists(kSource)) << (r.country ? r.country : "null") << " " << r.region;
    }
    EXPECT_FALSE(exists(kInstalled));
}

TEST_F(TimezoneTest, AFailingZicKeepsTheInstalledZone) {
    writeBoxFile(kInstalled, "the zone installed before");
    // A zic that compiles nothing, run in place of the system's.
    const std::string fake = writeBoxFile("/usr/sbin/zic", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
    update(120, "DEU", 0);
    EXPECT_TRUE(exists(kSource));
    EXPECT_EQ(readBoxFile(kInstalled), "the zone installed before");
}
