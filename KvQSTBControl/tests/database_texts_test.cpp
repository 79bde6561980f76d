// Interface texts in both menu languages, their cache, and ISO language codes.
#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrent>

#include "KvQSTBSystem.h"
#include "database_test_env.h"
#include "testing/subprocess.h"

namespace {

// Checks the text lookup by changing its two inputs behind its back: the menu language in the
// system object and the rows of the database file, edited from outside with the sqlite3 tool. A
// text that has been read stays as it was until invalidateLangItemsLUT is called, so the tests
// read, change, read again, invalidate and read once more. ISO codes resolve to item ids, which go
// through the same lookup.
class TextsTest : public stb::test::DatabaseTest {
protected:
    void sql(const std::string& query) {
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"), query});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
};

TEST_F(TextsTest, TextsInTheMenuLanguageUntilItChanges) {
    EXPECT_EQ(db->getLangItemById(1), "Main menu");
    system.curMenuLanguage = 2;
    EXPECT_EQ(db->getLangItemById(1), "Main menu");  // cached until told
    db->invalidateLangItemsLUT();
    EXPECT_EQ(db->getLangItemById(1), "Hauptmenü");
    EXPECT_EQ(db->getLangItemById(1005), "Kindersicherung");
    EXPECT_EQ(db->getLangItemById(999999), "");
}

TEST_F(TextsTest, LineBreaksAndCacheRefresh) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // The stored texts hold a backslash and a letter, not a control character. A backslash with a
    // small n becomes a line break, while \N, \t and a real line break come back unchanged.
    const Case cases[] = {{"one\\ntwo", "one\ntwo"}, {"one\\Ntwo", "one\\Ntwo"}, {"a\\tb", "a\\tb"}, {"x\ny", "x\ny"}};
    int item = 900;
    for (const Case& c : cases) {
        ++item;
        QString stored = QString(c.stored).replace("'", "''");
        sql("INSERT INTO language_items (item_id,lang_code,item_text) VALUES (" + std::to_string(item) + ",1,'" +
            stored.toStdString() + "');");
        EXPECT_EQ(db->getLangItemById(item).toStdString(), c.shown) << c.stored;
    }
    sql("UPDATE language_items SET item_text='changed' WHERE item_id=901 AND lang_code=1;");
    // The row already says 'changed', but the loop read item 901, so the cached text answers.
    EXPECT_EQ(db->getLangItemById(901), "one\ntwo");
    db->invalidateLangItemsLUT();
    EXPECT_EQ(db->getLangItemById(901), "changed");
    // An item without a text is looked up again each time.
    EXPECT_EQ(db->getLangItemById(950), "");
    sql("INSERT INTO language_items (item_id,lang_code,item_text) VALUES (950,1,'late');");
    EXPECT_EQ(db->getLangItemById(950), "late");
    // Off the GUI thread the cache is left alone.
    QString fromPool;
    // Waiting here keeps the captured locals alive for the task and has fromPool written before it
    // is compared.
    QtConcurrent::run([&] { fromPool = db->getLangItemById(1); }).waitForFinished();
    EXPECT_EQ(fromPool, "Main menu");
}

TEST_F(TextsTest, IsoCodesNameTheirLanguage) {
    const int german = db->getItemIdForISOLangCode("ger");
    // 0 is the answer for an unknown code, so a failed lookup must not become the reference value
    // below.
    ASSERT_GT(german, 0);
    for (const char* code : {"deu", " ger ", "GER", "Deu"}) EXPECT_EQ(db->getItemIdForISOLangCode(code), german) << code;
    EXPECT_EQ(db->getItemIdForISOLangCode("xyz"), 0);
    EXPECT_EQ(db->getItemIdForISOLangCode(""), 0);
    EXPECT_EQ(db->getLangItemById(german), "German");
    system.curMenuLanguage = 2;
    db->invalidateLangItemsLUT();
    EXPECT_EQ(db->getLangItemById(db->getItemIdForISOLangCode("cze")), "Tschechisch");
}

}  // namespace
