#pragma once
// The fields of the settings object that the GUI database reads and writes: the menu
// language, the current user and the channel bounds. The full settings object (its
// settings cache, change handling and system services) builds on this class.
//
// GUI thread only; plain fields without a lock.
#include <QString>

class KvQSTBSystem {
public:
    static KvQSTBSystem* runTime;  // the one settings object; null before main makes it
    static constexpr int DEF_USER_ID = 2;
    static const QString DEF_USERNAME;  // "default"
    static constexpr int DEF_USERCHANNEL = 1;
    // runTime, or a default object while main has made none (tests, start-up order).
    static KvQSTBSystem& current();

    int curMenuLanguage = 1;            // index of the selected "menuLanguage" value
    QString userName = DEF_USERNAME;    // current user
    int userId = DEF_USER_ID;
    int userMaxChannel = 0;             // highest user channel number of the current user
    int defaultUserMaxChannel = 0;      // ... of the user "default"
    int userNamePropId = 0;             // setting id of "userCurrentName" of "stb_gui"
    int guiUserId = 0;                  // user id of "stb_gui"
    int curChScanType = 0;
    QString curPrefProviderName;
    int curSubtitleDisplay = 0;
};
