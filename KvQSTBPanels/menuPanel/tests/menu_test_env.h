#pragma once
// The main menu on the wired product (fake core link, the shipped configuration database
// on disk): the real view and provider in the proxy's menu place, keys through the
// canvas, and the menu tree as sqlite3 reads it from the database file.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "KvQApplication.h"
#include "KvQGUIListView.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuPanelDP.h"
#include "numericPanel/KvQNumericPanel.h"
#include "proxy_test_env.h"
#include "testing/subprocess.h"

namespace stb::test {

// One row of menu_structure with its text in a language.
struct MenuRow {
    int leaf = 0, type = 0, pwd = 0;
    std::string target, text, gate;
};

class MenuTest : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(false, panels));
        view = menu;
        menuDp = menuProvider.get();
        view->setEnabled(false);  // as start-up leaves it
        paint();
    }
    // A remote key through the canvas, then what it started (the 0 ms re-publication,
    // posted events) and a paint, which also latches a modal panel's keys.
    void key(int code) {
        press(code);
        release(code);
        settle();
    }
    void keys(const std::string& digits) {
        for (char c : digits) key(c);
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        paint();
    }
    std::string value(const std::string& name) { return menuDp->getDataByName(name)->toStdString(); }
    // A list value's rows (a list view keeps them separated by line breaks).
    QStringList rows(const std::string& name) {
        const QString v = *menuDp->getDataByName(name);
        return v.isEmpty() ? QStringList() : v.split(QRegExp(QStringLiteral("[;\n]")));
    }
    int row() const { return view->menuList->getDataIndex(); }
    std::string sql(const std::string& q) {
        const auto r = runProcess({"sqlite3", "-cmd", ".timeout 30000", "-ascii", hostPath("/tmp/dvb_conf_1.0.db"), q});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }
    // The level's rows in table order, texts in the language.
    std::vector<MenuRow> level(int itemId, int lang) {
        const std::string out = sql(
            "SELECT m.leaf_item_id, m.type_id, m.pwd_prop_id, m.target_name, l.item_text, m.opt_prop_name FROM "
            "menu_structure m JOIN language_items l ON l.item_id=m.leaf_item_id AND l.lang_code=" +
            std::to_string(lang) + " WHERE m.item_id=" + std::to_string(itemId) + " ORDER BY m.position");
        std::vector<MenuRow> result;
        size_t at = 0;
        while (at < out.size()) {
            const size_t end = out.find('\x1e', at);
            const std::string rec = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? out.size() : end + 1;
            std::vector<std::string> f;
            size_t s = 0;
            for (;;) {
                const size_t e = rec.find('\x1f', s);
                f.push_back(rec.substr(s, e == std::string::npos ? std::string::npos : e - s));
                if (e == std::string::npos) break;
                s = e + 1;
            }
            if (f.size() != 6) continue;
            result.push_back({std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2]), f[3], f[4], f[5]});
        }
        return result;
    }
    std::string langText(int item, int lang) {
        std::string t = sql("SELECT item_text FROM language_items WHERE item_id=" + std::to_string(item) +
                            " AND lang_code=" + std::to_string(lang));
        if (!t.empty() && t.back() == '\x1e') t.pop_back();
        return t;
    }
    void openMenu() {
        if (!view->visible) key(KvQKey::MENU);
    }
    // Moves the cursor of the item list to the row.
    void goToRow(int r) {
        for (int n = 0; n < 100 && row() < r; ++n) key(KvQKey::CURSOR_DOWN);
        for (int n = 0; n < 100 && row() > r; ++n) key(KvQKey::CURSOR_UP);
        ASSERT_EQ(row(), r) << "the cursor does not reach the row; menu " << menuDp->menuId() << " shown " << view->visible << " prompt " << numericOpen();
    }
    KvQNumericPanel* numeric() { return KvQApplication::getNumericPanel(); }
    bool numericOpen() { return numeric()->isOpen(); }
    int stores() { return int(sent(KvQSTBCommandInterface::StoreConfigurationDatabase).size()); }

    KvQSTBPanelMaker* panels = nullptr;  // set before SetUp to open named panels
    KvQSTBMenuPanelDP* menuDp = nullptr;
    KvQSTBMenuPanel* view = nullptr;
};

}  // namespace stb::test
