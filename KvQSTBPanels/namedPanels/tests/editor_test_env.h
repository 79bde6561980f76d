#pragma once
// The named panels on the wired product, opened by the proxy's keys and the menu's rows
// through a test-side maker that builds them by request as the panel factory will.
#include <QString>

#include "KvQSTBChannelEdit.h"
#include "KvQSTBParentalChEdit.h"
#include "KvQSTBScheduleEdit.h"
#include "KvQSTBTaskEdit.h"
#include "menu_test_env.h"

namespace stb::test {

class EditorMaker : public KvQSTBPanelMaker {
public:
    KvQSTBNamedComponent* getPanel(const QString& request) override {
        requests.push_back(request);
        KvQSTBNamedComponent* p = nullptr;
        if (request == QLatin1String("editChannelsPanel")) p = new KvQSTBChannelEdit();
        if (request == QLatin1String("parentChannelsPanel")) p = new KvQSTBParentalChEdit();
        if (request == QLatin1String("scheduleEditPanel")) p = new KvQSTBScheduleEdit();
        if (request == QLatin1String("taskEditPanel")) p = new KvQSTBTaskEdit();
        if (p) p->name = request;  // the factory names a panel after its request
        return p;
    }
    std::vector<QString> requests;
};

class EditorTest : public MenuTest {
protected:
    EditorTest() { panels = &maker; }
    template <class T>
    T* open() {
        return dynamic_cast<T*>(proxy->namedPanel);
    }
    // The open panel released by the proxy and deleted by the next clear pass.
    void release() {
        proxy->namedPanelHide();
        settle();
    }
    std::string infoSql(const std::string& q) {
        const auto r = runProcess({"sqlite3", "-cmd", ".timeout 30000", "-ascii", hostPath("/tmp/dvb_info.db"), q});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }
    int sqlInt(const std::string& q) { return std::atoi(sql(q).c_str()); }
    std::string user() { return std::to_string(system.userId); }
    // The user's list as channel numbers in numbering order, and whether it is numbered 1..n.
    std::vector<int> userList() {
        std::vector<int> out;
        const std::string s = sql("SELECT channel FROM user_channels WHERE user=" + user() + " ORDER BY user_chno");
        for (size_t at = 0; at < s.size();) {
            const size_t e = s.find('\x1e', at);
            out.push_back(std::atoi(s.substr(at, e - at).c_str()));
            at = e == std::string::npos ? s.size() : e + 1;
        }
        return out;
    }
    bool numberedOneToN() {
        const std::string s = sql("SELECT group_concat(user_chno) FROM (SELECT user_chno FROM user_channels WHERE user=" +
                                  user() + " ORDER BY user_chno)");
        std::string want;
        const int n = int(userList().size());
        for (int i = 1; i <= n; ++i) want += (i > 1 ? "," : "") + std::to_string(i);
        return s == want + "\x1e";
    }
    int listChangedEvents() {
        return int(std::count(provider.events.begin(), provider.events.end(), 0x7C000 + 17));
    }

    EditorMaker maker;
};

}  // namespace stb::test
