#pragma once
// The numbered SQL statements of the GUI and the connection each one runs on.
//
// One table, read by the database object when it builds its statements and by the seed
// checker; every value enters through a named parameter. Immutable: any thread may read it.

#include <cstddef>

namespace KvQSTBStatements {

// Statement numbers; 17, 20 and 45 are unused.
enum SQLStatment {
    PropertyId = 1,
    UserPropertyValue = 2,
    SetPropertyValue = 3,
    PropertyValueItem = 4,
    PropertyValuesById = 5,
    PropertyValuesByName = 6,
    SetPropertyValueItem = 7,
    ClearPropertyValues = 8,
    ItemIdOfIsoCode = 9,
    MenuEntries = 10,
    LanguageItem = 11,
    ClearUserChannels = 12,
    AudioStreams = 13,
    SubtitleStreams = 14,
    TeletextStream = 15,
    TeletextSubtitles = 16,
    NetworkTvServices = 18,
    OtherNetworksTvServices = 19,
    TvServicesByName = 21,
    TvServicesUpToFreq = 22,
    TvServicesOnFreq = 23,
    ModifiedTvServices = 24,
    NetworkNames = 25,
    UserChannelAudio = 26,
    SetUserChannelAudio = 27,
    UserChannelSubtitle = 28,
    SetUserChannelSubtitle = 29,
    PutUserChannel = 30,
    RenumberUserChannel = 31,
    MoveUserChannel = 32,
    RenameUserChannel = 33,
    SetUserChannelNumber = 34,
    SetUserChannelLcn = 35,
    PutInstallerChannel = 36,
    SetPropertyText = 37,
    MaxNetworkLcn = 38,
    AbsChannelOfUserNo = 39,
    LcnOfUserNo = 40,
    UserChannelList = 41,
    ScannedServices = 42,
    ServiceDetails = 43,
    UserMaxChannel = 44,
    UserByName = 46,
    PrefAudioIsoCodes = 47,
    PrefSubtitleIsoCodes = 48,
    PrefGuideIsoCodes = 49,
    GuideLanguages = 50,
    GuideEventsAt = 51,
    ChannelPayState = 52,
    GuideNextEvent = 53,
    GuideChannelEvents = 54,
    GuideAllEvents = 55,
    MinTvChannel = 56,
    UserChannelsByNumber = 57,
    UserChannelsByLcn = 58,
    TvServiceInfo = 59,
    TvServiceSummary = 60,
    UserNoOfAbsChannel = 61,
    UserNoOfLcn = 62,
    UserChannelsFull = 63,
    DeleteUserChannel = 64,
    PendingTasks = 65,
    NextTasks = 66,
    PutTask = 67,
    MoveTask = 68,
    UpdateTask = 69,
    DeleteTask = 70,
    ParentalChannels = 71,
    DeleteParentalChannel = 72,
    PutParentalChannel = 73,
};

enum class Connection { Conf, Info };

struct Statement {
    int number;
    Connection connection;
    bool preparedAtStart;  // the others are prepared when first taken
    const char* text;
};

// The catalogue in ascending number order.
const Statement* begin();
const Statement* end();
std::size_t count();
// The statement of a number, or null for a number outside the catalogue.
const Statement* find(int number);

}  // namespace KvQSTBStatements
