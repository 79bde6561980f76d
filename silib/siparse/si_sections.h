#pragma once
// The SI sections the parser takes, as thin records of our own.
//
// Each section type has parse(bytes, size): it reads the whole section through one
// SiReader and either fills the record and answers true, or leaves a reason in error()
// and answers false. A section is refused as a whole when its byte count is not its
// header length + 3, when a loop length runs past what remains (or leaves bytes over),
// or when a descriptor runs past its loop: the caller stores nothing from it.
//
// Long-form sections are checked for their header only; their CRC is checked by the
// demultiplexer (DMX_CHECK_CRC) or by Section_filter. The TOT carries a CRC without the
// syntax indicator, which no demultiplexer checks: TimeOffsetSection::crc_ok says whether
// it holds.
//
// Records own their bytes (descriptor payloads are copied), so they outlive the buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One descriptor of a loop: its tag and payload.
struct Descriptor {
    uint8_t tag = 0;
    std::vector<uint8_t> data;
    int length() const { return int(data.size()); }
};
using DescriptorList = std::vector<Descriptor>;

// The header common to every section; the long-form fields are 0 in short sections.
struct SectionHeader {
    uint8_t table_id = 0;
    bool syntax_indicator = false;
    uint16_t section_length = 0;  // bytes after the length field
    uint16_t table_id_extension = 0;
    uint8_t version = 0;
    bool current_next = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
};

// What every section record has: its header and why parsing failed.
class SiSection {
public:
    const SectionHeader& header() const { return header_; }
    uint8_t table_id() const { return header_.table_id; }
    uint8_t version() const { return header_.version; }
    bool current() const { return header_.current_next; }
    uint8_t section_number() const { return header_.section_number; }
    uint8_t last_section_number() const { return header_.last_section_number; }
    const std::string& error() const { return error_; }

protected:
    SectionHeader header_;
    std::string error_;
};

struct PatProgram {
    uint16_t program_number = 0;  // 0: the network entry
    uint16_t pid = 0;             // PMT PID, or the NIT PID of the network entry
};

class ProgramAssociationSection : public SiSection {
public:
    bool parse(const uint8_t* data, size_t size);
    uint16_t transport_stream_id() const { return header_.table_id_extension; }
    std::vector<PatProgram> programs;  // in section order, network entries included
};

class ConditionalAccessSection : public SiSection {
public:
    bool parse(const uint8_t* data, size_t size);
    DescriptorList descriptors;
};

struct PmtStream {
    uint8_t stream_type = 0;
    uint16_t pid = 0;
    DescriptorList descriptors;
};

class ProgramMapSection : public SiSection {
public:
    bool parse(const uint8_t* data, size_t size);
    uint16_t program_number() const { return header_.table_id_extension; }
    uint16_t pcr_pid = 0;
    DescriptorList descriptors;  // program loop
    std::vector<PmtStream> streams;
};

struct NitTransportStream {
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = 0;
    DescriptorList descriptors;
};

class NetworkInformationSection : public SiSection {
public:
    bool parse(const uint8_t* data, size_t size);
    uint16_t network_id() const { return header_.table_id_extension; }
    DescriptorList descriptors;  // network loop
    std::vector<NitTransportStream> transport_streams;
};

struct SdtService {
    uint16_t service_id = 0;
    bool eit_schedule = false;
    bool eit_present_following = false;
    uint8_t running_status = 0;
    bool free_ca_mode = false;
    DescriptorList descriptors;
};

class ServiceDescriptionSection : public SiSection {
public:
    bool parse(const uint8_t* data, size_t size);
    uint16_t transport_stream_id() const { return header_.table_id_extension; }
    uint16_t original_network_id = 0;
    std::vector<SdtService> services;
};

struct EitEvent {
    uint16_t event_id = 0;
    uint16_t start_mjd = 0;       // as sent (16 bits; see si_time.h for the wrap)
    uint32_t start_hms_bcd = 0;   // BCD hhmmss
    uint32_t duration_bcd = 0;    // BCD hhmmss
    uint8_t running_status = 0;
    bool free_ca_mode = false;
    DescriptorList descriptors;
};

class EventInformationSection : public SiSection {
public:
    bool parse(const uint8_t* data, size_t size);
    uint16_t service_id() const { return header_.table_id_extension; }
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = 0;
    uint8_t segment_last_section_number = 0;
    uint8_t last_table_id = 0;
    std::vector<EitEvent> events;
};

class TimeAndDateSection : public SiSection {
public:
    bool parse(const uint8_t* data, size_t size);
    uint16_t utc_mjd = 0;
    uint32_t utc_hms_bcd = 0;
};

class TimeOffsetSection : public SiSection {
public:
    bool parse(const uint8_t* data, size_t size);
    uint16_t utc_mjd = 0;
    uint32_t utc_hms_bcd = 0;
    DescriptorList descriptors;
    bool crc_ok = false;  // the section's CRC-32 holds
};
