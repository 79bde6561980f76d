#pragma once
// The check the application entry makes before anything reads a setting: a configuration
// database that is missing, damaged or lacks its tables would leave the box running on
// empty settings, so the start is refused instead (the stored copies are the core's to
// restore, not this path's).
//
// GUI thread, once, after KvQSTBDatabase::getInstance() and before the settings object
// loads its settings.
#include <cstdio>

class KvQSTBDatabase;

// Exit status of a start refused for the configuration database.
constexpr int kConfigurationUnusableExit = 3;

// 0 when the database is usable; otherwise writes one line naming the file and the fault
// to err and returns kConfigurationUnusableExit, which the entry returns from main.
int checkConfigurationAtStart(KvQSTBDatabase& db, std::FILE* err = stderr);
