// Channel look-ups, the user channel list built from the generated air's sweep, its
// numbering by position and by LCN, and its resynchronisation after a rescan that adds,
// drops and renumbers services.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "air/network_truth.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerStateAccess.h"
#include "clock/clock.h"
#include "database_test_env.h"
#include "testing/subprocess.h"

namespace {

// Changes go through db, while results are read back with a separate sqlite3 process. The tests
// therefore see what is really stored in the files, not what db may hold in memory.
class ChannelsTest : public stb::test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        system.curPrefProviderName = QString::fromStdString(stb::air::syntheticNetwork().name);
    }
    // Runs a query on one of the box's database files, waiting up to 30 seconds for a lock. Each
    // result row ends in a newline, so a count of seven reads "7\n", and a statement without rows
    // gives an empty string. A failure returns text starting with "error: ", which matches no
    // expected value.
    std::string sql(const char* file, const std::string& query) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath(file), query});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }
    // The list of user 2 on one line, each entry as place:lost:name:LCN. "6:1:Sechs Test:200" is
    // place 6, with a negative channel number that marks a lost service, and LCN 200. Entries on
    // the same place are ordered by user_chid, which keeps the text stable.
    std::string list() {
        return sql("/tmp/dvb_conf_1.0.db",
                   "SELECT group_concat(user_chno || ':' || (channel < 0) || ':' || serv_name || ':' || lcn_chno, ' ') FROM "
                   "(SELECT * FROM user_channels WHERE user=2 ORDER BY user_chno, user_chid);");
    }
    // The absolute channel number the sweep gave a service (it depends on the order in
    // which the multiplexes were found).
    int ch(const char* name) {
        // The leading 0 keeps std::stoi from throwing when the service isn't found: an empty
        // result reads as 0, while "12\n" becomes "012\n" and is still decimal 12.
        return std::stoi("0" + sql("/tmp/dvb_info.db", std::string("SELECT channel FROM kanalid WHERE serv_name='") +
                                                          name + "';"));
    }
};

TEST_F(ChannelsTest, ListFromTheSweepAndItsLookups) {
    // With false, scrambled services are listed too, so Pay Cinq is in. The LCN column stays 0
    // until updateLCNumbering() fills it.
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    // Television services only, the preferred network's by LCN; radio stays out.
    EXPECT_EQ(list(), "1:0:Eins Test:0 2:0:Deux Essai:0 3:0:Three Test:0 4:0:Vier HD:0 5:0:Pay Cinq:0 "
                      "6:0:Sechs Test:0 7:0:Sieben VHF:0\n");
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db", "SELECT count(*) FROM user_channels WHERE user=1;"), "7\n");
    EXPECT_EQ(db->getAbsChannelNo("default", 1), ch("Eins Test"));
    QString name;
    EXPECT_EQ(db->getAbsChannelNo("default", 4, &name), ch("Vier HD"));
    EXPECT_EQ(name, "Vier HD");
    // A place past the end falls back to a channel that exists instead of failing. The name is
    // emptied, so "Vier HD" from the call before can't be taken for its name.
    EXPECT_EQ(db->getAbsChannelNo("default", 99, &name), db->getMinAbsChannelNo());  // the lowest television service
    EXPECT_EQ(name, "");
    EXPECT_EQ(db->getUserMaxChannel("default"), 7);
    EXPECT_EQ(db->getUserMaxChannel("nobody"), 7);  // an unknown name is the default user
    EXPECT_EQ(db->getUserMaxChannel("installer"), 7);
    EXPECT_EQ(db->getUserChannelNoByAbs(ch("Vier HD")), 4);
    // 0 means not in the list; the places made by the copy start at 1.
    EXPECT_EQ(db->getUserChannelNoByAbs(ch("Radio Zwei")), 0);  // radio
    EXPECT_EQ(db->getMinAbsChannelNo(), std::stoi(sql("/tmp/dvb_info.db", "SELECT min(channel) FROM kanalid WHERE serv_type IN (1,17,22,25);")));
    EXPECT_EQ(db->getFreqOfAbsChannel(ch("Sieben VHF")), 198500000);
    EXPECT_EQ(db->getFreqOfAbsChannel(99), 0);
    EXPECT_EQ(db->getFreqOfProvider(QString::fromStdString(stb::air::syntheticNetwork().name)), 474000000u);
    EXPECT_EQ(db->getFreqOfProvider("Nowhere"), 0u);
    EXPECT_EQ(db->getMaxLCNForNetwork(QString::fromStdString(stb::air::syntheticNetwork().name)), 7);
    EXPECT_EQ(db->getAbsChannelByName("Vier HD", QString::fromStdString(stb::air::syntheticNetwork().name)), ch("Vier HD"));
    // Name and network must both match. The result is -1 here, whereas the frequency look-ups
    // above report a miss with 0.
    EXPECT_EQ(db->getAbsChannelByName("Vier HD", "Other"), -1);
    EXPECT_EQ(db->getChannelPayState(ch("Pay Cinq")), 1);
    EXPECT_EQ(db->getChannelPayState(ch("Vier HD")), 0);
    EXPECT_EQ(db->getProviderNameList(true), QString::fromStdString(stb::air::syntheticNetwork().name));
    qint64 freq = -1;
    QString service, provider;
    db->getChannelInfo(ch("Eins Test"), &freq, &service, &provider, false);
    EXPECT_EQ(freq, 474000000);
    EXPECT_EQ(service, "Eins Test - SEID:101 - LCN:1");
    // The two IDs are read from the library, as the expected text has to follow what the sweep
    // stored. The newline sqlite3 adds is removed before the comparison.
    std::string ids = sql("/tmp/dvb_info.db",
                          "SELECT orig_network_id || ' - STID:' || tstream_id FROM kanalid WHERE serv_name='Eins Test';");
    ids.pop_back();
    EXPECT_EQ(provider.toStdString(), stb::air::syntheticNetwork().name + " - ONID:" + ids);
    db->getChannelInfo(ch("Radio Zwei"), &freq, &service, &provider, true);  // radio: no television service
    // The variables still held the values of Eins Test, so this shows that a miss clears them.
    EXPECT_EQ(freq, 0);
    EXPECT_EQ(service, "");
}

TEST_F(ChannelsTest, FreeToAirListLeavesScrambledServicesOut) {
    // Leaving out Pay Cinq opens no gap: Sechs Test moves from 6 to 5 and Sieben VHF from 7 to 6.
    ASSERT_TRUE(db->copyChannelInfoToUserTable(true));
    EXPECT_EQ(list(), "1:0:Eins Test:0 2:0:Deux Essai:0 3:0:Three Test:0 4:0:Vier HD:0 5:0:Sechs Test:0 "
                      "6:0:Sieben VHF:0\n");
}

TEST_F(ChannelsTest, EditsAndNumbering) {
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    // Leaves place 2 empty; the places are closed up only by fixNumberingOfUserChannels() below.
    ASSERT_TRUE(db->clearChannelFromUserList(ch("Deux Essai")));
    // The channel is already listed and is moved, not listed twice. Eins Test holds place 1 as
    // well, and the renumbering keeps it first, so Vier HD ends on place 2.
    ASSERT_TRUE(db->putChannelToUserList(ch("Vier HD"), 1));  // moved to the front
    EXPECT_FALSE(db->putChannelToUserList(ch("Radio Zwei"), 2));  // radio is no television service
    ASSERT_TRUE(db->fixNumberingOfUserChannels());
    EXPECT_EQ(list(), "1:0:Eins Test:0 2:0:Vier HD:0 3:0:Three Test:0 4:0:Pay Cinq:0 5:0:Sechs Test:0 "
                      "6:0:Sieben VHF:0\n");
    // Places and LCNs are independent: the places stay as they are and each service gets the LCN
    // from the library, so Vier HD has place 2 and LCN 4. The two look-ups below convert between
    // them in both directions.
    ASSERT_TRUE(db->updateLCNumbering());
    EXPECT_EQ(list(), "1:0:Eins Test:1 2:0:Vier HD:4 3:0:Three Test:3 4:0:Pay Cinq:5 5:0:Sechs Test:6 "
                      "6:0:Sieben VHF:7\n");
    EXPECT_EQ(db->getUserChannelNoByLCN(4), 2);
    EXPECT_EQ(db->getLogicalChannelNo("default", 2), 4);
    EXPECT_TRUE(db->isUserChannelSync());
    // Empties the lists of every user, as the count below has no user condition.
    ASSERT_TRUE(db->clearUserChannels());
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db", "SELECT count(*) FROM user_channels;"), "0\n");
}

TEST_F(ChannelsTest, RescanAddsDropsAndRenumbers) {
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    ASSERT_TRUE(db->updateLCNumbering());
    // The rescan: Sechs Test is gone, Three Test has a new number, Neu Test is new and has
    // no LCN, Deux Essai now claims Eins Test's LCN, a second network arrives.
    const std::string sechs = std::to_string(ch("Sechs Test")), three = std::to_string(ch("Three Test"));
    const std::string air = stb::air::syntheticNetwork().name;
    // The script prints nothing on success, so comparing with an empty string makes sure that the
    // whole rescan was applied before the list is checked.
    ASSERT_EQ(sql("/tmp/dvb_info.db",
                  "DELETE FROM kanalid WHERE channel=" + sechs + "; DELETE FROM estreams WHERE channel=" + sechs +
                      "; UPDATE kanalid SET channel=120 WHERE channel=" + three +
                      "; UPDATE estreams SET channel=120 WHERE channel=" + three +
                      "; UPDATE kanalid SET lcn=1 WHERE serv_name='Deux Essai';"
                      "INSERT INTO kanalid (channel,serv_name,prov_name,network_name,freq,lcn,serv_type,free_ca,"
                      "scan_state,network_id,pat_prnr) VALUES (121,'Neu Test','" + air + "','" + air + "',474000000,"
                      "65535,1,0,1,12289,105),(122,'Andere','O','Other Net',490000000,1,1,0,1,5,1),"
                      "(123,'Dritte','T','Third Net',498000000,1,1,0,1,6,1),(124,'Vierte','T','Third Net',498000000,"
                      "2,1,0,1,6,2);"
                      "INSERT INTO estreams (channel,es_type,es_pid,ca_pid) VALUES (121,2,900,0),(122,2,901,0),"
                      "(123,2,902,0),(124,2,903,0);"),
              "");
    EXPECT_FALSE(db->isUserChannelSync());
    ASSERT_TRUE(db->resyncUserChannels());
    // Place 99 lies far behind the end, so the four new channels line up there. The renumbering
    // then brings them to places 8 to 11.
    for (int channel : {121, 122, 123, 124}) ASSERT_TRUE(db->putChannelToUserList(channel, 99));
    ASSERT_TRUE(db->fixNumberingOfUserChannels());
    ASSERT_TRUE(db->updateLCNumbering());
    // Three Test keeps place 3 although its channel is now 120. Sechs Test keeps its place too,
    // but is marked lost and gets LCN 200. In the preferred network LCNs run to 7, so Neu Test
    // without one and Deux Essai, whose claim to 1 loses to Eins Test, get 8 and 9. Other networks
    // are numbered above 200: Andere with LCN 1 gets 201, Vierte with 2 gets 202, and Dritte, also
    // with 1, gets 203.
    EXPECT_EQ(list(), "1:0:Eins Test:1 2:0:Deux Essai:9 3:0:Three Test:3 4:0:Vier HD:4 5:0:Pay Cinq:5 "
                      "6:1:Sechs Test:200 7:0:Sieben VHF:7 8:0:Neu Test:8 9:0:Andere:201 10:0:Dritte:203 "
                      "11:0:Vierte:202\n");
    // Looks for an LCN held by two rows of the list. A duplicate would make the look-up of a place
    // by LCN ambiguous.
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db",
                  "SELECT count(*) FROM (SELECT lcn_chno FROM user_channels WHERE user=2 GROUP BY lcn_chno "
                  "HAVING count(*)>1);"),
              "0\n");
    EXPECT_FALSE(db->isUserChannelSync());  // the lost channel stays until edited away
    // A second resync changes nothing.
    const std::string before = list();
    ASSERT_TRUE(db->resyncUserChannels());
    EXPECT_EQ(list(), before);
    ASSERT_EQ(sql("/tmp/dvb_info.db", "UPDATE kanalid SET serv_name='Eins Neu' WHERE serv_name='Eins Test';"), "");
    // The result tells whether a name was changed, not whether the call worked: the first call
    // takes over the new name, the second finds nothing to do.
    EXPECT_TRUE(db->updateUserChannelNames());
    EXPECT_FALSE(db->updateUserChannelNames());
    EXPECT_EQ(db->getUserChannelNoByAbs(ch("Eins Neu")), 1);
}

TEST_F(ChannelsTest, FailedReadWritesNothing) {
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    ASSERT_TRUE(db->updateLCNumbering());
    const std::string before = list();
    // With the table gone each read of the library fails. That must not be taken for an empty
    // library, or the resynchronisation would mark the whole list as lost.
    ASSERT_EQ(sql("/tmp/dvb_info.db", "DROP TABLE kanalid;"), "");
    EXPECT_FALSE(db->resyncUserChannels());
    EXPECT_FALSE(db->updateLCNumbering());
    EXPECT_EQ(list(), before);
}

TEST_F(ChannelsTest, ParentalListHoldsTelevisionServicesOnly) {
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    // The editor's store: the channel joins the parental list and leaves the user's.
    for (const char* name : {"Pay Cinq", "Vier HD"}) {
        // The two numbers are the is_blocked and is_locked flags, as the query below shows. Adding
        // to the parental list doesn't touch the user list, so the second call is needed to take
        // the channel out there.
        ASSERT_TRUE(db->putChannelToParentList(ch(name), 1, 0));
        ASSERT_TRUE(db->clearChannelFromUserList(ch(name)));
    }
    EXPECT_FALSE(db->putChannelToParentList(ch("Radio Zwei"), 1, 0));
    ASSERT_TRUE(db->putChannelToParentList(ch("Vier HD"), 1, 0));  // stored once
    ASSERT_TRUE(db->fixNumberingOfUserChannels());
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db",
                  "SELECT group_concat(serv_name) FROM (SELECT serv_name FROM parental_channels WHERE user=2 AND "
                  "is_blocked=1 AND is_locked=0 ORDER BY serv_name);"),
              "Pay Cinq,Vier HD\n");
    // Seven television services less the two moved to the parental list.
    EXPECT_EQ(db->getUserMaxChannel("default"), 5);
    // An entry is removed only if both flags match. Vier HD is stored with 1 and 0, so nothing
    // matches, and the call still succeeds.
    ASSERT_TRUE(db->clearChannelFromParentList(ch("Vier HD"), 1, 1));  // other flags: nothing goes
    ASSERT_TRUE(db->clearChannelFromParentList(ch("Pay Cinq"), 1, 0));
    EXPECT_EQ(sql("/tmp/dvb_conf_1.0.db", "SELECT group_concat(serv_name) FROM parental_channels;"), "Vier HD\n");
    EXPECT_EQ(db->getUserChannelNoByAbs(ch("Pay Cinq")), 0);  // back only when added again
}

}  // namespace

// Services the library changed in the last ten seconds of box time join the list at the
// place their LCN gives; gone ones leave it.
class AutoAddTest : public ChannelsTest {
protected:
    // Stands for the present box time in the rows the tests write, so it has to agree with the
    // manual clock set in SetUp().
    static constexpr long long kNow = 1700000000;
    void SetUp() override {
        ChannelsTest::SetUp();
        // The manual clock stands still, so the ten-second window can't move on while the slow
        // sqlite3 processes run. The clock it replaces is kept for TearDown().
        previous = stb::clock::setClock(std::make_shared<stb::clock::ManualClock>());
        ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
        // A list of three with LCNs 1, 3 and 8; the other services are not listed.
        sql("/tmp/dvb_conf_1.0.db",
            "DELETE FROM user_channels WHERE user=2 AND user_chno>3; "
            "UPDATE user_channels SET lcn_chno=CASE user_chno WHEN 1 THEN 1 WHEN 2 THEN 3 ELSE 8 END WHERE user=2;");
        // The rows were deleted past db, so the length kept in system has to be brought in line by
        // hand.
        system.userMaxChannel = 3;
        // Moves every service out of the window, so that only those a test passes to changed() are
        // considered.
        sql("/tmp/dvb_info.db", "UPDATE kanalid SET modified=0;");
    }
    void TearDown() override {
        // The clock is shared by the whole process; left in place, the manual one would stop time
        // for later tests.
        stb::clock::setClock(previous);
        ChannelsTest::TearDown();
    }
    // Plays the part of a scan that touched one service. A scanState of 1 means present and 0
    // gone, and the default time puts the change inside the window.
    void changed(const char* name, int lcn, int scanState, long long modified = kNow) {
        sql("/tmp/dvb_info.db", "UPDATE kanalid SET lcn=" + std::to_string(lcn) + ", scan_state=" +
                                    std::to_string(scanState) + ", modified=" + std::to_string(modified) +
                                    " WHERE serv_name='" + name + "';");
    }
    // Gives the place followed by a newline, or an empty string if the service isn't in the list.
    std::string numberOf(const char* name) {
        return sql("/tmp/dvb_conf_1.0.db",
                   std::string("SELECT user_chno FROM user_channels WHERE user=2 AND serv_name='") + name + "';");
    }
    std::shared_ptr<stb::clock::Clock> previous;
};

TEST_F(AutoAddTest, NewServicesArePlacedByTheirLcn) {
    struct Case {
        int lcn;
        const char* network;
        const char* number;
    };
    const char* const air = stb::air::syntheticNetwork().name.c_str();
    // The list has LCNs 1, 3 and 8 on places 1, 2 and 3. LCN 5 falls between 3 and 8 and takes
    // over place 2 from the entry before it. LCN 0 comes before all entries and gets place 0. With
    // another network preferred, the LCN doesn't count and the service joins the last place, 3.
    // Places may be shared, as nothing is renumbered here.
    for (const Case& c : {Case{5, air, "2\n"}, Case{0, air, "0\n"}, Case{5, "Other", "3\n"}}) {
        SCOPED_TRACE(std::to_string(c.lcn) + " " + c.network);
        // Takes out what the previous case added, so that the service is new again.
        sql("/tmp/dvb_conf_1.0.db", "DELETE FROM user_channels WHERE user=2 AND serv_name='Vier HD';");
        system.curPrefProviderName = c.network;
        changed("Vier HD", c.lcn, 1);
        ASSERT_TRUE(db->autoAddCurFreqChannels());
        EXPECT_EQ(numberOf("Vier HD"), c.number);
    }
}

TEST_F(AutoAddTest, GoneServicesLeaveAndOldChangesAreNotLookedAt) {
    changed("Eins Test", 1, 0);                // gone, changed now
    changed("Deux Essai", 3, 0, kNow - 10);   // gone ten seconds ago: not considered
    changed("Sechs Test", 6, 1, kNow - 10);
    // The window is open at its far end: a change exactly ten seconds old is already outside it.
    // Deux Essai therefore stays though it is gone, and Sechs Test isn't added though it is
    // present. Deux Essai also keeps place 2 after Eins Test has left.
    ASSERT_TRUE(db->autoAddCurFreqChannels());
    EXPECT_EQ(numberOf("Eins Test"), "");
    EXPECT_EQ(numberOf("Deux Essai"), "2\n");
    EXPECT_EQ(numberOf("Sechs Test"), "");
}

TEST_F(AutoAddTest, StoredUserChannelBecomesCurrentWithinTheList) {
    // Minimal tuner state that keeps the number it is given, to show that the look-up also passes
    // its result on.
    struct Tuner : KvQSTBTunerStateAccess {
        int abs = 0, user = 0;
        int absChannel() const override { return abs; }
        int userChannelNo() const override { return user; }
        void setUserChannelNo(int n) override { user = n; }
    } tuner;
    KvQSTBTunerStateAccess::current = &tuner;
    // The list has three places, so 2 and 3 are taken as stored, while 4 lies past the end and
    // falls back to 1.
    for (auto [stored, current] : {std::pair{"2", 2}, std::pair{"3", 3}, std::pair{"4", 1}}) {
        sql("/tmp/dvb_conf_1.0.db", std::string("UPDATE configuration SET current_value='") + stored +
                                        "' WHERE user=2 AND prop_id=2;");
        EXPECT_EQ(db->getInDBUserChannelNo(), current) << stored;
        EXPECT_EQ(tuner.user, current);
    }
    // Without a stored value the result is 1 as well.
    sql("/tmp/dvb_conf_1.0.db", "DELETE FROM configuration WHERE user=2 AND prop_id=2;");
    EXPECT_EQ(db->getInDBUserChannelNo(), 1);
    // The pointer is static and tuner lives on the stack, so it has to be cleared before the test
    // returns. The checks above use EXPECT, so a failed one doesn't skip this line.
    KvQSTBTunerStateAccess::current = nullptr;
}
