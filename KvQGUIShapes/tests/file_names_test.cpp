// File names as a disk holds them, through Qt with the box's file-name codec: every row of
// bytes a name may be (Latin-1, cut or overlong UTF-8, an encoded surrogate, a lone 0xFF)
// is listed by QDir, opens again by the name Qt gave it, comes back as the same bytes, and
// shows each byte that is no UTF-8 as U+FFFD; valid UTF-8 (beyond U+FFFF too) is as before.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

#include "KvQFileNames.h"
#include "KvQGUIValueText.h"
#include "testing/box_root_test.h"

namespace {

class FileNames : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        KvQFileNames::install();
    }
};

TEST_F(FileNames, EveryNameIsListedOpensAndShowsWhatDecodes) {
    const QString r = QString(QChar(QChar::ReplacementCharacter));
    struct Case {
        std::string bytes;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"Caf\xE9.mp3", "Caf" + r + ".mp3"},
        {"\xC0\xAF" "overlong", r + r + "overlong"},
        {"cut \xE2\x82", "cut " + r + r},
        {"\xED\xA0\x80 surrogate", r + r + r + " surrogate"},
        {"\xFF", r},
        {"M\xC3\xBCggelsee \xF0\x9F\x8E\xB5.mp3", QString::fromUtf8("M\xC3\xBCggelsee \xF0\x9F\x8E\xB5.mp3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QString name = KvQFileNames::name(QByteArray::fromStdString(c.bytes));
        EXPECT_EQ(KvQFileNames::bytes(name).toStdString(), c.bytes);
        EXPECT_EQ(KvQFileNames::shown(name), c.shown);
        EXPECT_EQ(KvQGUIValueText::cell(name), c.shown);
        writeBoxFile("/media/disk1/" + c.bytes, c.bytes);
    }
    const QDir dir(KvQFileNames::hostPath(QStringLiteral("/media/disk1")));
    const QStringList listed = dir.entryList(QDir::Files);
    ASSERT_EQ(listed.size(), int(cases.size()));
    for (const QString& name : listed) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << KvQFileNames::bytes(name).toStdString();
        EXPECT_EQ(f.readAll(), KvQFileNames::bytes(name));
    }
}

}  // namespace
