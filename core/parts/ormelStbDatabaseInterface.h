#pragma once
// The core's own reader of the channel database, as the controller uses it. Created on
// first use on "STBmain"; the constructor of the real reader throws COrmelStbException 125
// when the file cannot be opened.
#include <cstdint>

class COrmelStbDatabaseInterface {
public:
    virtual ~COrmelStbDatabaseInterface() = default;
    // The channel's frequency in Hz: 0 with the value, or SQLite's code (101 no row).
    virtual int sqlGetFreqForChannel(int& frequency, unsigned channel) = 0;
    // Runs one SQL text; SQLite's code unchanged.
    virtual int sql_exec(const char* sql) = 0;
};
