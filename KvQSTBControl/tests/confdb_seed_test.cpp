// The configuration database as stb-root lays it: its integrity, its rows against what
// the program relies on (texts, settings, users, menu targets), and every statement of
// the catalogue prepared against it and against a swept information database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KvQSTBMenuTargets.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBStatements.h"
#include "sweep_databases.h"
#include "testing/box_root_test.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Read-only access to one SQLite file, with every value handed back as text. A failed open or
// prepare is recorded as a non-fatal test failure, so the test runs on and the query just gives no
// rows.
class Db {
public:
    explicit Db(const std::string& path) {
        // Without the create flag a missing file is an error here; a plain open would make an
        // empty database and hide that the file was never laid.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << path << ": " << sqlite3_errmsg(db_);
        }
    }
    // SQLite refuses to close a connection that still has live statements, so rows() and prepare()
    // finalize theirs before they return.
    ~Db() { sqlite3_close(db_); }
    // A copy would hold the same handle and close it a second time.
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // SQL NULL comes back as the text "NULL", which keeps it apart from an empty string;
    // expectations on aggregates over no rows rely on this.
    Rows rows(const std::string& sql) {
        Rows out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // SQLite owns this text and may drop it at the next step, so it is copied into the
                // row at once.
                const unsigned char* t = sqlite3_column_text(st, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
    // The first column of the first row. No row at all also gives "", so an expected non-empty
    // value fails when the row is missing.
    std::string one(const std::string& sql) {
        const Rows r = rows(sql);
        return r.empty() || r[0].empty() ? "" : r[0][0];
    }
    // An empty text when the statement prepares, else SQLite's message.
    std::string prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
        // A failed prepare leaves the statement null, and finalizing null does nothing, so the
        // error message is still there to be read below.
        sqlite3_finalize(st);
        return rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db_);
    }
    // The connection stays owned by this object; callers use the handle for calls such as ATTACH
    // but must not close it.
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Each test starts on its own freshly laid root. A failed assertion in SetUp keeps the test body
// from running.
class ConfDbSeedTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        const std::string e = stb::test::layBoxRoot(rootDir());
        ASSERT_TRUE(e.empty()) << e;
    }
    std::string conf() const { return hostPath("/tmp/dvb_conf_1.0.db"); }
};

TEST_F(ConfDbSeedTest, LaidInEveryPlaceAndWhole) {
    const std::string working = readBoxFile("/tmp/dvb_conf_1.0.db");
    ASSERT_GT(working.size(), 4096u);
    // The explicit length 16 takes in the header's closing NUL byte; built from the literal alone,
    // the string would stop at 15 characters and never match.
    EXPECT_EQ(working.substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(readBoxFile("/dvbfiles/dvb_conf_1.0.db"), working);
    EXPECT_EQ(readBoxFile("/FactorySettings/dvb_conf_1.0.db"), working);
    Db db(conf());
    EXPECT_EQ(db.one("PRAGMA integrity_check;"), "ok");
    EXPECT_TRUE(db.rows("PRAGMA foreign_key_check;").empty());
    // A rollback journal, never WAL: the core copies the bare files.
    EXPECT_EQ(db.one("PRAGMA journal_mode;"), "delete");
}

// SetUp has already laid this root, so the call here is a second laying. It must succeed and leave
// the stored file alone, even though "mine" is no valid database.
TEST_F(ConfDbSeedTest, ALaidRootKeepsAChangedDatabase) {
    writeBoxFile("/dvbfiles/dvb_conf_1.0.db", "mine");
    ASSERT_TRUE(stb::test::layBoxRoot(rootDir()).empty());
    EXPECT_EQ(readBoxFile("/dvbfiles/dvb_conf_1.0.db"), "mine");
}

TEST_F(ConfDbSeedTest, EveryNamedTextExistsInBothLanguages) {
    std::ifstream ids(STB_TEXT_IDS);
    ASSERT_TRUE(ids) << STB_TEXT_IDS;
    std::set<std::string> named;
    for (std::string id; ids >> id;) named.insert(id);
    // Guards against a cut-off list of ids, with which the loops below would pass while checking
    // almost nothing.
    ASSERT_GT(named.size(), 100u);
    Db db(conf());
    // Menu entries, their help texts and the texts of the setting values are named too.
    for (const auto& r : db.rows("SELECT leaf_item_id, help_item_id, item_id FROM menu_structure;"))
        named.insert(r.begin(), r.end());
    for (const auto& r : db.rows("SELECT item_id FROM setting_values WHERE prop_type=0;")) named.insert(r[0]);
    for (const auto& r : db.rows("SELECT item_id FROM iso_codes;")) named.insert(r[0]);
    for (int lang : {1, 2}) {
        std::set<std::string> have;
        // The condition drops empty texts and also NULL ones, since a comparison with NULL is not
        // true; either counts as a missing text.
        for (const auto& r : db.rows("SELECT item_id FROM language_items WHERE lang_code=" + std::to_string(lang) +
                                     " AND item_text<>'';"))
            have.insert(r[0]);
        for (const std::string& id : named) EXPECT_TRUE(have.count(id)) << "text " << id << " language " << lang;
    }
    EXPECT_EQ(db.one("SELECT item_text FROM language_items WHERE item_id=1 AND lang_code=2;"), "Hauptmenü");
    EXPECT_EQ(db.one("SELECT l.item_text FROM iso_codes i, language_items l WHERE i.iso_code='ger' AND "
                     "l.item_id=i.item_id AND l.lang_code=1;"),
              "German");
    // Both codes stand for Czech and must share one text. If either row were missing, the query
    // would give "" instead of "1".
    EXPECT_EQ(db.one("SELECT i.item_id = j.item_id FROM iso_codes i, iso_codes j WHERE i.iso_code='cze' AND "
                     "j.iso_code='ces';"),
              "1");
    EXPECT_EQ(db.one("SELECT count(*) FROM iso_codes WHERE iso_code<>lower(iso_code) OR length(iso_code)<>3;"), "0");
}

TEST_F(ConfDbSeedTest, SettingsAtTheirIdsWithARowPerUser) {
    Db db(conf());
    // Settings are addressed by number as well as by name: the language check below lists 7 to 14
    // and 34 to 37 literally, so moving a setting means changing both.
    const std::map<std::string, int> fixed = {
        {"userChannelNo", 2},     {"menuLanguage", 6},           {"audioLanguageP1", 7},   {"audioLanguageP4", 10},
        {"subtitleLanguageP1", 11}, {"subtitleLanguageP4", 14}, {"audioOutput", 27},      {"screenRatio", 28},
        {"displayFormating", 29}, {"chScanType", 30},            {"prefProviderName", 31}, {"epgLanguageP1", 34},
        {"epgLanguageP4", 37},    {"antennaPower", 39},          {"volumeLevel", 40},      {"powerOnStatus", 42},
        {"rebootSystem", 44},     {"restoreFactorySettings", 45}, {"outputResolution", 46}, {"analogOutType", 49},
        {"scartWSS", 52}};
    for (const auto& [name, id] : fixed)
        EXPECT_EQ(db.one("SELECT prop_id FROM settings WHERE prop_name='" + name + "';"), std::to_string(id)) << name;
    EXPECT_EQ(db.one("SELECT count(*) FROM settings;"), "55");
    EXPECT_EQ(db.one("SELECT count(*) FROM settings WHERE prop_id=0;"), "0");
    // Users: 2 is the default viewer, 1 receives the installer's list, stb_gui records
    // the current user.
    EXPECT_EQ(db.one("SELECT user FROM users WHERE name='default';"), "2");
    EXPECT_EQ(db.one("SELECT count(*) FROM users WHERE user=1;"), "1");
    EXPECT_EQ(db.one("SELECT c.current_value FROM configuration c, users u, settings s WHERE u.name='stb_gui' AND "
                     "c.user=u.user AND s.prop_name='userCurrentName' AND c.prop_id=s.prop_id;"),
              "default");
    // Pairs each user with each setting and counts the pairs that have no configuration row; with
    // 55 settings, a user needs 55 rows.
    EXPECT_EQ(db.one("SELECT count(*) FROM users, settings WHERE NOT EXISTS (SELECT 1 FROM configuration c WHERE "
                     "c.user=users.user AND c.prop_id=settings.prop_id);"),
              "0");
    // A list setting selects a value it has; a language value has an ISO code.
    EXPECT_EQ(db.one("SELECT group_concat(s.prop_name) FROM configuration c, settings s WHERE c.prop_id=s.prop_id "
                     "AND s.is_local=0 AND c.prop_index>0 AND NOT EXISTS (SELECT 1 FROM setting_values v WHERE "
                     "v.prop_id=c.prop_id AND v.prop_index=c.prop_index);"),
              "NULL");
    EXPECT_EQ(db.one("SELECT count(*) FROM setting_values v WHERE v.prop_id IN (7,8,9,10,11,12,13,14,34,35,36,37) "
                     "AND NOT EXISTS (SELECT 1 FROM iso_codes i WHERE i.item_id=v.item_id);"),
              "0");
    // Value indexes of every setting run from 1 without gaps.
    EXPECT_EQ(db.one("SELECT count(*) FROM (SELECT prop_id, max(prop_index) m, count(*) n FROM setting_values "
                     "GROUP BY prop_id) WHERE m<>n;"),
              "0");
    EXPECT_EQ(db.one("SELECT count(*) FROM setting_values WHERE prop_id=31;"), "0");
}

// Checks the menu's links from both ends: what an entry points to must exist, each entry must
// belong to a menu that is opened somewhere, and each opened menu must have entries. Menu 1 is the
// root and needs no entry that opens it.
TEST_F(ConfDbSeedTest, MenuTreeReachesKnownTargetsAndSettings) {
    // What the main menu opens itself and what the panel factory builds by name.
    std::set<std::string> targets = {KvQSTBMenuTargets::kInstall, KvQSTBMenuTargets::kAutomaticSearch,
                                     KvQSTBMenuTargets::kSignal};
    for (const KvQSTBPanelFactory::Row& row : KvQSTBPanelFactory::rows()) targets.insert(row.request);
    Db db(conf());
    std::set<std::string> settings, submenus{"1"}, reached{"1"};
    for (const auto& r : db.rows("SELECT prop_name FROM settings;")) settings.insert(r[0]);
    const Rows menu = db.rows("SELECT item_id, leaf_item_id, type_id, target_name, opt_prop_name, pwd_prop_id "
                              "FROM menu_structure ORDER BY position;");
    ASSERT_GT(menu.size(), 40u);
    std::set<std::string> usedTargets;
    for (const auto& r : menu) {
        const std::string& kind = r[2];
        // Type 2 opens the menu whose item_id equals this entry's leaf_item_id; type 3 names a
        // setting and type 4 a panel request.
        if (kind == "2") submenus.insert(r[1]);
        if (kind == "3") {
            EXPECT_TRUE(settings.count(r[3])) << "setting entry " << r[1] << ": " << r[3];
        }
        if (kind == "4") {
            // Fields after ":" go with the request; the first names the panel.
            const std::string request = r[3].substr(0, r[3].find(':'));
            EXPECT_TRUE(targets.count(request)) << "target entry " << r[1] << ": " << r[3];
            usedTargets.insert(request);
        }
        EXPECT_TRUE(kind == "2" || kind == "3" || kind == "4") << r[1];
        // An entry without an option must hold an empty text; a NULL would arrive as "NULL" and be
        // looked up as a setting.
        EXPECT_TRUE(r[4].empty() || settings.count(r[4])) << r[1] << " option " << r[4];
        // 0 means no password; any other id must be that of the parental control password.
        if (r[5] != "0") {
            EXPECT_EQ(db.one("SELECT prop_name FROM settings WHERE prop_id=" + r[5] + ";"), "parentCtrPwd");
        }
    }
    // Needs a second pass, because by position a menu's entries may come before the entry that
    // opens it.
    for (const auto& r : menu) EXPECT_TRUE(submenus.count(r[0])) << "entry " << r[1] << " in no menu";
    for (const std::string& s : submenus)
        EXPECT_EQ(db.one("SELECT count(*) > 0 FROM menu_structure WHERE item_id=" + s + ";"), "1") << "menu " << s;
    for (const char* t : {"installPanel", "automaticSearchPanel", "signalPanel", "editChannelsPanel",
                          "parentChannelsPanel", "changePwdPanel", "scheduleEditPanel", "statusPanel", "USBFilePanel"})
        EXPECT_TRUE(usedTargets.count(t)) << t;
}

TEST_F(ConfDbSeedTest, EveryStatementPreparesOnItsDatabase) {
    const std::string e = stb::test::copySweptDatabases(rootDir());
    ASSERT_TRUE(e.empty()) << e;
    // The local variable hides the fixture's method of the same name, hence this->.
    Db conf(this->conf());
    Db info(hostPath("/tmp/dvb_info.db"));
    // Attached under the name epgdb, so that one connection resolves tables of both files, as in
    // epgdb.epglist below.
    ASSERT_EQ(sqlite3_exec(info.handle(),
                           ("ATTACH DATABASE '" + hostPath("/tmp/dvb_info_epg.db") + "' AS epgdb;").c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(info.handle());
    ASSERT_GE(std::stoi(info.one("SELECT count(*) FROM kanalid;")), 11);
    ASSERT_GE(std::stoi(info.one("SELECT count(*) FROM epgdb.epglist;")), 100);
    ASSERT_EQ(KvQSTBStatements::count(), 70u);
    int atStart = 0;
    for (const auto* s = KvQSTBStatements::begin(); s != KvQSTBStatements::end(); ++s) {
        Db& db = s->connection == KvQSTBStatements::Connection::Conf ? conf : info;
        // Preparing makes SQLite resolve the tables and columns a statement names without running
        // it, so no parameters need values and no data changes.
        EXPECT_EQ(db.prepare(std::string("EXPLAIN ") + s->text), "") << "statement " << s->number;
        atStart += s->preparedAtStart;
    }
    EXPECT_EQ(atStart, 16);
    // Numbers are identities, not positions: one without a statement must give null, not a
    // neighbouring entry.
    for (int unused : {17, 20, 45, 0, 74}) EXPECT_EQ(KvQSTBStatements::find(unused), nullptr) << unused;
}

}  // namespace
