#pragma once
// The core's own reader of the channel database, as the controller and the tuner layer use
// it. Created on first use on "STBmain"; the constructor of the real reader throws
// COrmelStbException 125 when the file cannot be opened.
//
// Every query answers 0 with the out-parameter set, 101 when no row matched (the
// out-parameter untouched), or 125 for any other failure. 101 never leaves the core as a
// reply: the tuner layer turns it into 109 for a PID and into "not carried" for a stream
// type. The queries run on the caller's thread ("STBmain") and may wait out another
// connection's write lock for a bounded time.
#include <cstdint>
#include <string>

class COrmelStbDatabaseInterface {
public:
    virtual ~COrmelStbDatabaseInterface() = default;
    // The channel's frequency in Hz: 0 with the value, or SQLite's code (101 no row).
    virtual int sqlGetFreqForChannel(int& frequency, unsigned channel) = 0;
    // Runs one SQL text; SQLite's code unchanged.
    virtual int sql_exec(const char* sql) = 0;

    // The rest answer 125 in a reader that keeps no channel data.
    // The channel's PCR PID.
    virtual int sqlGetPcrPidForChannel(int& /*pid*/, unsigned /*channel*/) { return 125; }
    // The PID of the channel's elementary stream of that stream type.
    virtual int sqlGetChannelPidForType(int& /*pid*/, unsigned /*channel*/, int /*type*/) { return 125; }
    // The subtype when the channel carries a stream of that type and subtype.
    virtual int sqlCheckIfPrivateAC3(int& /*subType*/, unsigned /*channel*/, int /*type*/, int /*subType*/) {
        return 125;
    }
    // The type of the first stream of the channel whose type is one of the six (callers
    // repeat a type to fill the places); no order is asked of the database.
    virtual int sqlGetStreamTypeForChannel(int& /*type*/, unsigned /*channel*/, int, int, int, int, int, int) {
        return 125;
    }
    // The channel's CA-free value; the CA PID of its stream with that PID; the CA system ID
    // of its CA PID.
    virtual int sqlGetFreeCaForChannel(int& /*caFree*/, unsigned /*channel*/) { return 125; }
    virtual int sqlGetCaPidForStream(int& /*caPid*/, unsigned /*channel*/, int /*pid*/) { return 125; }
    virtual int sqlGetCaSysIdForCaPid(int& /*caSysId*/, unsigned /*channel*/, int /*caPid*/) { return 125; }
    // Column `column` of the first row of a query without parameters, as an integer or as
    // a text; a row without that column, or of another type, is a failure (125).
    virtual int sqlGetInt(int& /*value*/, int /*column*/, const char* /*sql*/) { return 125; }
    virtual int sqlGetText(std::string& /*value*/, int /*column*/, const char* /*sql*/) { return 125; }
};
