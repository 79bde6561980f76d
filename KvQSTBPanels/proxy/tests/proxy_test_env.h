#pragma once
// The panel proxy on the control test bed: recording stand-ins for the panels, the
// information bar's provider and the decoders, the proxy on the canvas with its panels
// attached in the start-up's order, and the control front on the fake core link.
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvQBoxTimer.h"
#include "KvQDataProvider.h"
#include "KvQGUIProxy.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBMenuPanel.h"
#include "KvQSTBMenuPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBWiring.h"
#include "KvSTBControlFactory.h"
#include "control_test_env.h"
#include "ormelStbShowChannelData.h"

namespace stb::test {

class StandInPanel : public KvQShapeComponent {
public:
    explicit StandInPanel(const char* n) { name = QString::fromLatin1(n); }
};

class StandInInfoBar : public KvQSTBInfoBarPanel {
public:
    void panelShow() override {
        ++shows;
        setVisible(true);
        setEnabled(true);
    }
    void panelHide() override {
        setVisible(false);
        setEnabled(false);
    }
    void backIconHide() override { ++backIconHides; }
    int shows = 0, backIconHides = 0;
};

class StandInExtInfo : public KvQSTBExtInfo {
public:
    int getRows() const override { return rows; }
    void setRows(int r) override { rows = r; }
    void setFrame(bool on) override { frame = on; }
    int rows = 3;
    bool frame = false;
};

class StandInGuide : public KvQSTBGuidePanel {
public:
    void panelShow() override { setVisible(true); }
    int displayState() const override { return state; }
    void syncSelectionToScheduler() override { ++syncs; }
    int state = 0, syncs = 0;
};

class StandInSignalPage : public KvQSTBSignalPage {
public:
    void showPanel() override { setVisible(true); }
    void hidePanel() override {
        ++hides;
        setVisible(false);
    }
    int hides = 0;
};

class StandInInfoProvider : public KvQSTBInfoProvider {
public:
    void handleRemoteEvent(int e) override {
        events.push_back(e);
        // The live-TV provider moves the channel selection for the channel keys.
        if (selection && (e == 0x7C000 + 5 || e == 0x7C000 + 6))
            selection->setUserChannelNo(selection->userChannel + (e == 0x7C000 + 5 ? 1 : -1));
        // The volume bar's provider sets the level in steps of 5 for the volume keys.
        if (volume && (e == 0x7C000 + 7 || e == 0x7C000 + 8)) {
            level = std::max(0, std::min(100, level + (e == 0x7C000 + 7 ? 5 : -5)));
            volume->setVolumeLevel(level);
        }
    }
    KvQSTBProxy* volume = nullptr;  // set: its volume follows the keys from `level`
    int level = 50;
    KvQSTBTunerState* selection = nullptr;  // set: moved as above
    void updateFrontDisplay(const QString& text, int ms) override {
        display.emplace_back(text, ms);
        if (toFrontPanel) KvSTBControlFactory::getSTBControl()->tunerSetDisplayString(text.toLatin1().constData());
    }
    bool toFrontPanel = false;  // also write it to the front panel through the core
    std::vector<int> events;
    std::vector<std::pair<QString, int>> display;
};

class StandInSubtitles : public KvQSTBSubtitleDecoder {
public:
    void openPID(int pid, unsigned char) override { open = pid; ++opens; }
    void closePID() override { open = -1; ++closes; }
    int openedPID() const override { return open; }
    int open = -1, opens = 0, closes = 0;
};

class StandInTeletext : public KvQSTBTeletextDecoder {
public:
    void openPID(int p, const char*) override { pid = p; }
    void closePID() override { pid = -1; ++closes; }
    int getPID() const override { return pid; }
    void showSubtitlePage(int page) override { pages.push_back(page); }
    void stopSubtitles() override { ++stops; }
    int pid = -1, closes = 0, stops = 0;
    std::vector<int> pages;
};

class StandInList : public KvQSTBSelectList {
public:
    StandInList(QString n, int k, QStringList c) : name_(std::move(n)), kind_(k), codes_(std::move(c)) {
        setDataProvider(&values);
    }
    QString listName() const override { return name_; }
    int listKind() const override { return kind_; }
    QStringList codeList() const override { return codes_; }
    int currentRow() const override { return row; }
    void setListName(const QString& n) override { name_ = n; }
    void setListKind(int k) override { kind_ = k; }
    void setCodeList(const QStringList& c) override { codes_ = c; }
    void setCurrentRow(int r) override { row = r; }
    void selectList() override { listSelected = true; }
    // The viewer chooses a row: the list publishes its number counted from 1.
    void choose(int r) {
        row = r;
        values.setDataByName(SELECTED_IDX, QString::number(r + 1));
    }
    KvQDataProvider values;
    int row = 0;
    bool listSelected = false;
    QString title, text;

private:
    QString name_;
    int kind_;
    QStringList codes_;
};

class StandInSelectMaker : public KvQSTBSelectMaker {
public:
    KvQSTBSelectList* makeSelectList(const QString& title, const QString& listText) override {
        last = new StandInList(QString(), -1, {});
        last->title = title;
        last->text = listText;
        return last;
    }
    StandInList* last = nullptr;
};

// A play bar as the panel factory builds one for a request ("videoPanel" and the kind,
// then after 0x0C the show name, the absolute channel, for a recording its start and
// duration), until the real bar comes: named as the factory names it, its constructor
// starts its job through the control front (a recording, a time-shift or a playback on
// the disk), or publishes the job ID it is given and starts nothing. The job's replies go
// to the bar itself, which keeps them. Records what the proxy asks of it.
class StandInPlayBar : public KvQSTBNamedComponent {
public:
    struct Options {
        std::string disk = "/media/disk1";  // box path of the disk the job writes or reads
        int jobId = -1;                     // 0 or more: published, and no job started
        // Stops its job when the request's duration has passed (box clock), and closes
        // through the proxy when the core tells of its job's end, as a record bar does.
        bool endsItself = false;
    };
    StandInPlayBar(const QString& request, KvQSTBProxy* proxy, const Options& options);

    // "videoPanel:Record", "videoPanel:Timeshift:Pause", ... for a request.
    static QString nameFor(const QString& request);
    int job() const { return job_; }
    bool answered(int command) const;
    int errorOf(int command) const;  // -1 before its answer

    void showPanel() override { calls.push_back("showPanel"); }
    void hidePanel() override {
        calls.push_back("hidePanel");
        setVisible(false);
    }
    void setVisible(bool on) override {
        calls.push_back(on ? "setVisible 1" : "setVisible 0");
        KvQSTBNamedComponent::setVisible(on);
    }
    void handleStbException(QEvent* e) override;

    KvQDataProvider data;
    QString show, file;  // the request's show name; the file the job writes ("<show>.ts")
    int channel = 0, duration = 0;
    std::vector<std::string> calls;
    std::vector<std::pair<int, int>> replies;  // command, error code

private:
    class Replies : public QObject {
    public:
        explicit Replies(StandInPlayBar& b) : bar(b) {}
        bool event(QEvent* e) override;
        StandInPlayBar& bar;
    };
    KvQSTBProxy* proxy_;
    Replies replies_;
    int job_ = 0;
    bool endsItself_ = false;
    KvQBoxTimer end_;
};

// The panel factory's play bars: one for every "videoPanel..." request (none when
// refusing), null for any other request. Keeps every request and the last bar made (the
// component tree deletes a closed one; `lastJob`, `lastFile` and `lastChannel` stay).
class StandInPlayBarMaker : public KvQSTBPanelMaker {
public:
    explicit StandInPlayBarMaker(KvQSTBProxy*& p) : proxy(p) {}
    KvQSTBNamedComponent* getPanel(const QString& request) override;
    KvQSTBProxy*& proxy;
    StandInPlayBar::Options options;
    bool refuse = false;
    std::vector<QString> requests;
    StandInPlayBar* last = nullptr;
    int lastJob = 0, lastChannel = 0, lastDuration = 0;
    QString lastFile;
};

class ProxyTest : public ControlTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Builds the proxy (which builds the front on the fake link, or on the bridge to the
    // real core).
    void makeProxy(bool realCore = false);
    // Builds the product as start-up does, through the product's wiring: the settings
    // object itself (its stored settings loaded) in place of the settings double, the
    // proxy under the TV application's root `appRoot`, the stand-in panels attached.
    // What the settings object asks to end the application with is kept in `exits`.
    void makeWiredProxy(bool realCore = false, KvQSTBPanelMaker* panels = nullptr, KvQSTBSelectMaker* lists = nullptr);
    // The commands of one code the proxy posted, in order.
    std::vector<FakeLink::Posted> sent(KvQSTBCommandInterface::Command code) const { return link->of(code); }
    // Answers the last command of the code with the error code; delivered at once.
    void answerLast(KvQSTBCommandInterface::Command code, int errorCode, int immediate = -1);
    // A GetVideoStatus answer with the status word and signal values.
    void answerStatus(int errorCode, int word, float snr, float ber);
    QString text(int item) { return db->getLangItemById(item); }
    QString notice();  // the text the notice banner shows, empty when hidden

private:
    void useLink(bool realCore);
    // The stand-in panels in the proxy's fields and tree, in the start-up's order.
    void attachPanels(KvQShapeComponent* parent);

protected:
    KvQSTBProxy* proxy = nullptr;
    std::unique_ptr<KvQSTBWiring> wiring;  // set by makeWiredProxy
    KvQGUIProxy* appRoot = nullptr;        // the TV application's root, in the canvas
    std::vector<int> exits;                // the settings object's exit requests
    // The link to the real core: null for the bridge as start-up makes it; a benchmark may
    // make the bridge itself (set before the proxy is made).
    std::function<KvQSTBInterface*()> coreBridge;
    StandInInfoBar* info = nullptr;
    StandInGuide *list = nullptr, *grid = nullptr;
    KvQSTBMenuPanel* menu = nullptr;  // the main menu, on its provider
    std::unique_ptr<KvQSTBMenuPanelDP> menuProvider;
    StandInSignalPage* signal = nullptr;
    // subtitles and teletext: null when the wiring made the real layers.
    StandInPanel *subtitles = nullptr, *teletext = nullptr, *sound = nullptr, *chNo = nullptr,
                 *notify = nullptr, *mute = nullptr;
    StandInExtInfo* extInfo = nullptr;
    StandInInfoProvider provider;
    StandInSubtitles subDecoder;
    StandInTeletext ttxDecoder;
};

}  // namespace stb::test
