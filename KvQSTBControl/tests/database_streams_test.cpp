// Stream lists by language and the stream choice for language preferences, on the
// generated services and on the Italian capture's.
#include <gtest/gtest.h>

#include "air/network_truth.h"
#include "KvQSTBSystem.h"
#include "database_test_env.h"
#include "sweep_databases.h"
#include "testing/subprocess.h"

namespace {

// Checks which audio, subtitle and teletext streams the database object lists for a channel and
// which one it picks. Entries are comma-separated texts, compared literally or by their fields,
// and services are found by name in the channel database. The choice combines the pick stored for
// the user's channel, four preferred languages per kind and the subtitle display setting, so the
// user's channel table is filled before picks are stored. A derived fixture swaps in the databases
// of the Italian capture, and the formatters are tested on bare entries.
class StreamsTest : public stb::test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        system.curPrefProviderName = QString::fromStdString(stb::air::syntheticNetwork().name);
        system.curSubtitleDisplay = 1;
    }
    std::string sql(const std::string& query) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_info.db"), query});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }
    int ch(const char* name) {
        // The leading "0" turns an empty answer into channel 0, where std::stoi alone would throw;
        // the newline after a real number ends the parse.
        return std::stoi("0" + sql(std::string("SELECT channel FROM kanalid WHERE serv_name='") + name + "';"));
    }
    // Sets preference 1 to 4 of a kind (first setting id 7 audio, 11 subtitles) to the
    // seed's language value indexes (1 eng, 2 ger, 3 fre, 4 ita, 13 cze, 30 und).
    void prefer(int firstId, std::vector<int> indexes) {
        // Needs at least four indexes. From id 7, {4, 1, 2, 3} writes 4 to setting 7, 1 to 8, 2 to
        // 9 and 3 to 10.
        for (int i = 0; i < 4; ++i) db->setPropertyValue(firstId + i, indexes[i], "");
    }
};

TEST_F(StreamsTest, ListsOfTheGeneratedServices) {
    // A second track of the same language and type on another PID is kept; AC-3 on a
    // private stream is audio.
    EXPECT_EQ(db->getAudioLangCodes(ch("Vier HD")).join(" ").toStdString(), "deu,0,,1283,0,0 deu,0,AC3,1282,0,0");
    EXPECT_EQ(db->getAudioLangCodes(ch("Eins Test")).join(" ").toStdString(), "deu,0,,258,0,0 eng,0,AC3,259,0,0");
    const QStringList pay = db->getAudioLangCodes(ch("Pay Cinq"));
    ASSERT_EQ(pay.size(), 1);
    EXPECT_TRUE(pay[0].startsWith("fra,0,,1538,")) << pay[0].toStdString();
    EXPECT_TRUE(pay[0].endsWith(",1545")) << pay[0].toStdString();
    EXPECT_EQ(db->getSubtitleLangCodes(ch("Three Test")).join(" ").toStdString(), "eng,dvb,0,774");
    const QStringList teletext = db->getTeletextSubtitleLangCodes(ch("Deux Essai"));
    ASSERT_EQ(teletext.size(), 1);
    EXPECT_TRUE(teletext[0].startsWith("fra,txt,1,")) << teletext[0].toStdString();
    EXPECT_TRUE(db->getSubtitleLangCodes(ch("Radio Zwei")).isEmpty());
    // The preset text shows that a found teletext stream overwrites the language, while a channel
    // without one returns 0 and leaves "fra" from the call before.
    QString language = "unchanged";
    EXPECT_EQ(db->getTeletextPIDandLang(ch("Deux Essai"), &language), 517);
    EXPECT_EQ(language, "fra");
    EXPECT_EQ(db->getTeletextPIDandLang(ch("Vier HD"), &language), 0);
    EXPECT_EQ(language, "fra");
    // Cached until the streams change.
    const int vier = ch("Vier HD");
    // This read fills the cache. Another process then deletes the row, unnoticed by the object, so
    // two entries remain until the change event.
    ASSERT_EQ(db->getAudioLangCodes(vier).size(), 2);
    ASSERT_EQ(sql("DELETE FROM estreams WHERE channel=" + std::to_string(vier) + " AND codec='AC3';"), "");
    EXPECT_EQ(db->getAudioLangCodes(vier).size(), 2);
    db->estreamsChangeEvent();
    EXPECT_EQ(db->getAudioLangCodes(vier).size(), 1);
}

TEST_F(StreamsTest, ChoiceByPreference) {
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    struct Case {
        const char* service;
        std::vector<int> audioPrefs, subtitlePrefs;
        int subtitleDisplay;
        const char* storedSubtitle;
        int audioPid;
        const char* subtitle;  // "" none; "txt" any teletext page
    };
    // In the first case eng stands before ger, so the track on PID 259 beats the deu track on 258
    // listed ahead of it.
    const Case cases[] = {
        {"Eins Test", {1, 2, 3, 4}, {1, 2, 3, 4}, 1, "auto", 259, ""},
        {"Vier HD", {1, 2, 3, 4}, {1, 2, 3, 4}, 1, "auto", 1283, ""},
        {"Vier HD", {4, 13, 30, 3}, {1, 2, 3, 4}, 1, "auto", 1283, ""},  // none preferred: the first
        {"Deux Essai", {2, 3, 1, 4}, {3, 1, 2, 4}, 1, "auto", 514, "txt"},  // fre finds fra; hearing impaired
        {"Three Test", {1, 2, 3, 4}, {1, 2, 3, 4}, 1, "auto", 770, "dvb774"},
        {"Three Test", {1, 2, 3, 4}, {1, 2, 3, 4}, 2, "auto", 770, ""},  // subtitles not shown
        {"Three Test", {1, 2, 3, 4}, {2, 3, 4, 13}, 1, "auto", 770, ""},  // no preferred language
        {"Three Test", {1, 2, 3, 4}, {1, 2, 3, 4}, 1, "_off", 770, ""},
        {"Three Test", {1, 2, 3, 4}, {2, 3, 4, 13}, 1, "eng,dvb,0,774", 770, "dvb774"},  // the viewer's pick
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " subtitles " + c.storedSubtitle);
        prefer(7, c.audioPrefs);
        prefer(11, c.subtitlePrefs);
        system.curSubtitleDisplay = c.subtitleDisplay;
        const int channel = ch(c.service);
        // "auto" leaves the choice to the preferences, "_off" gives no subtitle, and a full entry
        // is taken even when its language is not preferred.
        db->updateCurrentUserChannelSubLangCode(channel, c.storedSubtitle);
        EXPECT_EQ(db->getResolvedAudioPID(channel).pid, c.audioPid);
        const QString sub = db->getResolvedSubtitlePID(channel);
        if (std::string(c.subtitle) == "txt") {
            EXPECT_TRUE(sub.startsWith("txt") && sub.size() > 3) << sub.toStdString();
        } else {
            EXPECT_EQ(sub.toStdString(), c.subtitle);
        }
    }
    // A stored audio pick wins while the channel has it; a vanished one falls back to
    // "auto" and the preferences.
    const int vier = ch("Vier HD");
    db->updateCurrentUserChannelAudioLangCode(vier, "  deu,0,AC3,1282,0,0 ");
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(vier), "deu,0,AC3,1282,0,0");
    EXPECT_EQ(db->getResolvedAudioPID(vier).pid, 1282);
    // No stream of the channel has PID 9999. With the preferences left by the last case, eng finds
    // nothing and ger takes the first deu track, 1283.
    db->updateCurrentUserChannelAudioLangCode(vier, "deu,0,AC3,9999,0,0");
    EXPECT_EQ(db->getResolvedAudioPID(vier).pid, 1283);
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(vier), "auto");
    // A channel outside the list stores nothing and reads "auto".
    db->updateCurrentUserChannelAudioLangCode(ch("Radio Zwei"), "deu,0,,1794,0,0");
    EXPECT_EQ(db->getCurrentUserChannelAudioLangCode(ch("Radio Zwei")), "auto");
    EXPECT_EQ(db->getResolvedAudioPID(99999).pid, 0);
}

TEST(StreamFormatters, EntriesToPids) {
    // The PID is the fourth of six fields; an entry of three fields gives 0.
    EXPECT_EQ(KvQSTBDatabase::audioResolverReturnFormatter("fin,0,,512,0,0").pid, 512);
    EXPECT_EQ(KvQSTBDatabase::audioResolverReturnFormatter("fin,0,512").pid, 0);
    // The teletext number is the fourth field * 256 plus the fifth: 1 * 256 + 136 = 392. Magazine
    // 8 is coded as 0, so 0 gives 8 * 256 + 136 = 2184.
    EXPECT_EQ(KvQSTBDatabase::subResolverReturnFormatter("fin,txt,0,1,136"), "txt392");
    EXPECT_EQ(KvQSTBDatabase::subResolverReturnFormatter("fin,txt,0,0,136"), "txt2184");
    EXPECT_EQ(KvQSTBDatabase::subResolverReturnFormatter("fin,dvb,1,600"), "dvb600");
    EXPECT_EQ(KvQSTBDatabase::subResolverReturnFormatter(""), "");
}

class ItalianStreamsTest : public StreamsTest {
protected:
    void SetUp() override {
        StreamsTest::SetUp();
        // The object goes before its files are replaced, so that the next one opens the copies;
        // the host then has to be set again.
        delete db;
        const std::string e = stb::test::copyCaptureDatabases(rootDir(), "it-rai-mux-498mhz.ts", "498000000");
        ASSERT_TRUE(e.empty()) << e;
        db = KvQSTBDatabase::getInstance();
        db->setHost(&host);
    }
};

TEST_F(ItalianStreamsTest, ItalianFirstAndEnglishWhenAsked) {
    // The provider name must be the capture's network here, not the generated one the base fixture
    // set; trimming removes the newline the shell printed.
    system.curPrefProviderName = QString::fromStdString(sql("SELECT network_name FROM kanalid LIMIT 1;")).trimmed();
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    const int rai1 = std::stoi("0" + sql("SELECT channel FROM kanalid WHERE lcn=1;"));
    ASSERT_GT(rai1, 0);
    const QStringList audio = db->getAudioLangCodes(rai1);
    ASSERT_FALSE(audio.isEmpty());
    prefer(7, {4, 1, 2, 3});
    const KvQSTBDatabase::AudioChoice italian = db->getResolvedAudioPID(rai1);
    int expected = 0;
    // Keeps the first Italian entry, whose fourth field is the PID; later ones are skipped once
    // expected is set.
    for (const QString& e : audio)
        if (!expected && e.startsWith("ita")) expected = e.split(',')[3].toInt();
    ASSERT_GT(expected, 0) << audio.join(" ").toStdString();
    EXPECT_EQ(italian.pid, expected);
    // Every television service of the capture resolves to one of its own audio streams.
    for (const auto& line : QString::fromStdString(sql("SELECT channel FROM kanalid WHERE serv_type IN (1,17,22,25);"))
                                .split('\n', Qt::SkipEmptyParts)) {
        const int channel = line.toInt();
        const QStringList list = db->getAudioLangCodes(channel);
        const int pid = db->getResolvedAudioPID(channel).pid;
        // A service without audio streams has to resolve to 0; otherwise the PID must equal the
        // fourth field of one of its entries.
        bool found = list.isEmpty() && pid == 0;
        for (const QString& e : list) found = found || e.split(',')[3].toInt() == pid;
        EXPECT_TRUE(found) << channel << ": " << pid << " of " << list.join(" ").toStdString();
    }
}

}  // namespace
