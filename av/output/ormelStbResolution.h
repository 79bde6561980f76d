#pragma once
// The resolution manager: the table of the output modes the analogue encoder offers (built
// once from its DirectFB description), the current output resolution, and the names of the
// output modes (the text of the boot resolution file).
//
// Threads: the table is built by the display owner's start-up on the GUI thread and only
// read afterwards ("STBmain", the job event threads); the current resolution is one atomic
// value. Nothing blocks.
#include <directfb.h>

#include <atomic>
#include <cstdint>

#include "ormelStbResolutionInterface.h"

class COrmelStbResolution : public COrmelStbResolutionInterface {
public:
    // Row number meaning "no row".
    static constexpr int kNoRow = 255;
    static constexpr int kMaxRows = 50;

    // One output mode the encoder offers.
    struct Row {
        uint8_t isHD = 0;  // 1: built from an output resolution; 0: from a TV standard
        DFBScreenEncoderFrequency frequency = DSEF_UNKNOWN;  // unset for TV standards
        DFBScreenOutputSignals signal = DSOS_NONE;
        DFBScreenEncoderScanMode scanMode = DSESM_UNKNOWN;
        unsigned mode = 0;  // DFBScreenOutputResolution (HD rows) or DFBScreenEncoderTVStandards
        Resolution resolution = RES_UNKNOWN;
    };

    // Names of the output modes (1..22 real, 0 and 23 the bounds); 50 slots.
    static const char* const resolutionNames[50];

    COrmelStbResolution();

    void createParamsTable(outputInfo* info, int encoder) override;
    // The same from an encoder description (what createParamsTable reads of the output
    // description).
    void createParamsTable(const DFBScreenEncoderDescription& encoder);
    Resolution getCurrentResolution() override { return current_.load(); }
    void setCurrentResolution(Resolution resolution) override { current_.store(resolution); }
    int calcResolutionIndex(Resolution resolution) override;
    // 0 for a row outside the table.
    int getVideoWidth(int row) override;
    int getVideoHeight(int row) override;
    uint8_t getTableIsHD(unsigned row) override;
    const char* getResolutionName(Resolution resolution) override;

    // The resolution whose name this is (exact text), or RES_UNKNOWN.
    static Resolution resolutionByName(const char* name);

    int rowCount() const { return rows_; }
    // A copy of a row; an empty row outside the table.
    Row row(int index) const;
    // The {ycbcr, rgb} row numbers for a resolution value (kNoRow when none).
    int ycbcrRow(int resolution) const;
    int rgbRow(int resolution) const;

private:
    void append(const Row& row, uint8_t* slot);

    Row table_[kMaxRows];
    std::atomic<Resolution> current_{RES_1280x720x50p};
    int rows_ = 0;
    struct IndexPair {
        uint8_t ycbcr = kNoRow;
        uint8_t rgb = kNoRow;
    };
    IndexPair index_[50];
};
