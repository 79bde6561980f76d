#pragma once
// Test fixture of the SI parser: the database fixture (a fresh box root, "/tmp/dvb_info.db",
// a manual clock) with adapter 0's scan tables, its section filters and a Siparse over them.

#include <memory>
#include <string>
#include <vector>

#include "sdbl_test_fixture.h"
#include "section_filter.h"
#include "siparse.h"

class SiparseDbTest : public sdbl_test::SdblTest {
protected:
    void SetUp() override {
        SdblTest::SetUp();
        db->create_temp_tables(0);
        filters = std::make_unique<Section_filter>("/dev/dvb/adapter0/demux0");
        parser = std::make_unique<Siparse>(filters.get(), 0, 0, 0, db.get());
    }
    void TearDown() override {
        parser.reset();
        filters.reset();
        SdblTest::TearDown();
    }
    // Rows of a query on adapter 0's scan tables ("DVBNR" stands for the adapter).
    std::vector<std::string> scan(const std::string& sql) { return libRows(0, sql); }

    std::unique_ptr<Section_filter> filters;
    std::unique_ptr<Siparse> parser;
};
