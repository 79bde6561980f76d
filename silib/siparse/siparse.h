#pragma once
// Siparse: turns complete SI sections of the tuned multiplex into rows of the adapter's
// scan tables (through Sdbl), sets the box clock from the TOT and decides which filters
// follow which table.
//
// One Siparse belongs to each engine and runs only on its scan thread, which hands it
// every section read from the filters (scan_assembled_section) with the PID, the filter's
// frequency and the scan phase. Nothing here is locked. The parser does not own the
// filters or the database; it owns cache_list and its text converter.
//
// Every section is parsed whole into a record of its own (si_sections.h) before anything
// is stored: a section that is truncated or whose loops do not fit is refused with a
// trace and leaves the database untouched. Texts reach the database as valid UTF-8.
//
// Tables spanning several sections are taken section by section: each section is used
// once, and the PAT, NIT and SDT filters are removed only when every section of their
// table has arrived. The NIT is read on the PID the PAT names (16 without one).

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dvb_text.h"
#include "sdbl.h"
#include "section_filter.h"
#include "section_progress.h"
#include "si_sections.h"
#include "sivra_types.h"
#include "sql_cache.h"

// The texts of one guide event in one language.
struct EIT_lang {
    std::string lang;        // ISO 639 language code
    std::string name;        // event name
    std::string short_text;  // short event text
    std::string ext_text;    // extended event text, in descriptor order
    std::string ext_items;   // "description:item," for every extended item
    bool ext_last = false;   // the last extended descriptor has been seen
    bool ext_seen = false;   // an extended descriptor has been seen
};

// One local time offset of a TOT, as the time zone takes it.
struct LocalTimeOffset {
    std::string country;     // ISO 3166 country code
    int region = 0;          // country region id
    int offset_minutes = 0;  // local time minus UTC
    int owner = 0;           // the frequency of the TOT
};

// Stream subtypes of audio carried as private data (stream type 6), by descriptor.
constexpr int kSubtypeAc3 = int(0x80000001u);
constexpr int kSubtypeEac3 = int(0x80000002u);
constexpr int kSubtypeAac = int(0x80000003u);
// Subtitle and teletext subtypes: the descriptor's type OR these.
constexpr int kSubtypeTeletext = int(0x80003000u);
constexpr int kSubtypeSubtitle = int(0x80004000u);

class Siparse {
public:
    Siparse(Section_filter* filters, int adapter, HF_CONN_ID hf_conn, DVB_TYPE_ID dvb_type, Sdbl* database);
    // Frees cache_list and empties the adapter's scan tables.
    ~Siparse();
    Siparse(const Siparse&) = delete;
    Siparse& operator=(const Siparse&) = delete;

    // One section as read by Section_filter::get_section_data (its size is taken from its
    // header, at most 4096 bytes). ctx is not used. Returns 0.
    int scan_assembled_section(char* section, int pid, int freq, void* ctx, SCAN_STATE phase);
    // The same with the number of bytes read.
    int scan_assembled_section(const char* section, size_t size, int pid, int freq, void* ctx, SCAN_STATE phase);

    // Starts a PMT phase from the database: PMT filters for every service of cache_list
    // that has a PMT PID; pmt_version_match becomes true.
    void init_pmt_table_scan_from_database(int freq);

    bool systime_valid() const { return systime_ok; }
    int get_eit_stored() const { return eit_stored; }
    // True when every PMT of the PMT phase had its recorded version.
    bool pmt_versions_match() const { return pmt_version_match; }
    // The guide table being scanned (0x4E, 0x50..), and sections of other tables seen.
    int current_eit_table() const { return eit_table; }
    int eit_mismatches() const { return eit_mismatch; }
    // The PID the PAT names for the NIT (16 without one).
    int network_pid() const { return nit_pid; }

    // ---- Service list and guide scan (siparse_eit_scan.cpp, siparse_eit.cpp) ----

    // Loads cache_list afresh with the television services kanalid holds for freq (at a
    // tune request).
    void init_cache_list(int freq, SCAN_STATE state);
    // Starts every entry's guide scan again; the cached events stay.
    void reset_cache_list();
    // Starts the guide scan of the multiplex at present/following (table 0x4E): every
    // service of cache_list starts the table, and services merged since the list was
    // loaded (the first scan of a multiplex) join it.
    void start_eit_scan(int freq, SCAN_STATE state);
    // Per-service bookkeeping for one event of service_id (start, end and running are
    // not used); *all_done tells that every service has completed the table. The
    // service's entry, or null.
    SQL_cache* eit_scan_loop(int service_id, int64_t start, int64_t end, bool last, bool running, bool* all_done, int freq,
                             int table);
    // To be called once per pass of the scan loop: services whose timer has run out are
    // given up, and the table is finished when all are done, so a table that no section
    // arrives for ends by its timers too.
    void check_eit_timers(int freq);
    bool get_eit_info_available() const;
    // True from start_eit_scan until the last table of the multiplex is finished.
    bool eit_scan_running() const { return eit_scanning; }
    // Ends the guide scan of the multiplex (a new multiplex is being tuned).
    void end_eit_scan() { eit_scanning = false; }
    // Offers the local time offsets of the last TOT taken on freq to the time zone again:
    // the TOT of a first scan comes before the multiplex's channels are merged, and the
    // zone needs to know the multiplex's network. After a PAT merge.
    void apply_time_offsets(int freq);

    // "name_adapter" (kanalid_scan on adapter 0 gives kanalid_scan_0), in table_name.
    char* add_dvbnr(const char* name);
    // Writes the UTC time in asctime form to standard error (level 3).
    static void print_gmtime(int64_t t);

    // DVB text to UTF-8 in place (dvb_text.h); returns text.
    std::string* dvb_text_to_utf8(std::string* text) { return text_converter.to_utf8(text); }

    // One table each; the record was parsed whole.
    void parse_section_pat(const ProgramAssociationSection& pat, int freq);
    void parse_section_pmt(const ProgramMapSection& pmt, int pid, int freq, SCAN_STATE phase);
    void parse_section_cat(const ConditionalAccessSection& cat);
    void parse_section_nit(const NetworkInformationSection& nit, int pid, int freq);
    void parse_section_sdt(const ServiceDescriptionSection& sdt, int freq);
    void parse_section_eit(const EventInformationSection& eit, int pid, int freq, SCAN_STATE phase);
    void parse_section_tdt(const TimeAndDateSection& tdt, int freq);
    void parse_section_tot(const TimeOffsetSection& tot, int freq);

    // One descriptor. owner: -1 none (program loop, CAT), 10 a PMT stream, a scan channel
    // id in an SDT, 1 in an EIT, the frequency in a TOT, the row of nit_for_network in a NIT.
    void parse_descriptor_info(const Descriptor& d, int owner);
    // One NIT descriptor (ts_id and onid -1 in the network loop); other tags go on to
    // parse_descriptor_info.
    void parse_nit_descriptor_info(const Descriptor& d, int freq, int owner, int network_id, int ts_id, int onid);

    // The entry of that language, appended when there is none.
    EIT_lang* find_create_epglang(const char* lang);
    PMT_subtxt_lang* find_create_subtxt_lang(const char* lang);

    // One decoder per descriptor (siparse_stream_descriptors.cpp, siparse_event_descriptors.cpp,
    // siparse_network_descriptors.cpp), the owner as for parse_descriptor_info; false when
    // the descriptor is not the one the decoder knows (an unknown extension).
    using DescriptorDecoder = bool (Siparse::*)(const Descriptor& d, int owner);
    bool take_video_stream(const Descriptor& d, int owner);
    bool take_audio_stream(const Descriptor& d, int owner);
    bool take_data_stream_alignment(const Descriptor& d, int owner);
    bool take_ca(const Descriptor& d, int owner);
    bool take_iso639_language(const Descriptor& d, int owner);
    bool take_mux_buffer_utilization(const Descriptor& d, int owner);
    bool take_maximum_bitrate(const Descriptor& d, int owner);
    bool take_stream_identifier(const Descriptor& d, int owner);
    bool take_teletext(const Descriptor& d, int owner);
    bool take_subtitling(const Descriptor& d, int owner);
    bool take_ac3(const Descriptor& d, int owner);
    bool take_aac(const Descriptor& d, int owner);
    bool take_extension(const Descriptor& d, int owner);
    bool take_short_event(const Descriptor& d, int owner);
    bool take_extended_event(const Descriptor& d, int owner);
    bool take_component(const Descriptor& d, int owner);
    bool take_content(const Descriptor& d, int owner);
    bool take_parental_rating(const Descriptor& d, int owner);
    bool take_network_name(const Descriptor& d, int owner);
    bool take_lcn(const Descriptor& d, int owner);
    bool take_service(const Descriptor& d, int owner);
    bool take_multilingual_service_name(const Descriptor& d, int owner);
    bool take_local_time_offset(const Descriptor& d, int owner);
    bool take_terrestrial_delivery(const Descriptor& d, int owner);

    // ---- The services of the multiplex and what the descriptors gave (scan thread only) ----

    std::list<SQL_cache*> cache_list;  // owned

    // Per stream (reset for each elementary stream of a PMT).
    int es_subtype = 0;
    std::string codec;
    std::string languages;
    std::string lang_codes;
    int ca_sysid = 0;
    int ca_pid = 0;
    std::vector<PMT_subtxt_lang> subtxt_langs;
    // A CA descriptor in the PMT's program loop.
    bool prog_ca_seen = false;
    int prog_ca_sysid = 0;
    int prog_ca_pid = 0;

    // Per event (reset for each event of an EIT).
    std::string content;
    std::string rating;
    std::vector<EIT_lang> epg_langs;

    // The local time offsets of the last TOT taken.
    std::vector<LocalTimeOffset> time_offsets;

    static constexpr int kClockThreshold = 10;  // seconds of difference that set the clock

private:
    // The scan's state, changed only by the operations above.
    bool pmt_version_match = false;
    int eit_table = 0;
    int eit_mismatch = 0;
    bool eit_info_available = false;
    int eit_stored = 0;
    bool eit_scanning = false;  // a guide scan is between start_eit_scan and its last table
    unsigned guide_refusals_seen = 0;  // the database's guide_write_refusals() when last looked at
    int section_count = 0;
    int nit_pid = 16;

    void reset_stream_fields();
    void reset_event_fields();
    // Gives up the services whose timer has run out and those that announce no such
    // schedule table; true when every service is done with the table.
    bool expire_services(int freq, int table);
    void finish_eit_table(int freq);
    // A guide section of the table being scanned in the version already taken: only the
    // service's course through the table, without decoding its events (the carousel
    // repeats each section many times). False when the section needs the whole parse.
    bool take_unchanged_eit(const uint8_t* s, size_t size, int freq);
    // After guide writes were refused (and SQLite may have rolled back others with them),
    // the caches are read again from the database and no section counts as taken: each
    // comes again in the carousel and stores what is missing. True when it did so.
    bool retake_after_refusals();
    void store_event(const EventInformationSection& eit, const EitEvent& e, SQL_cache* sc, unsigned ymd_bcd,
                     int64_t start, int dur, int freq);
    // The clock is set only from a TOT whose CRC holds and whose time is plausible.
    void set_clock_from(long long broadcast, const char* table);
    void store_time_offset(const LocalTimeOffset& offset);
    void remove_if_present(int pid, int tid);
    // Whether a PMT of that program on that PID is still to be taken, and that it was.
    bool pmt_awaited(int pid, int program) const;
    void pmt_done(int pid, int program);

    Section_filter* sfilter;
    char table_name[64];
    int adapter;
    HF_CONN_ID hf_conn;
    DVB_TYPE_ID dvb_type;
    Sdbl* db;
    bool systime_ok = false;
    int clock_threshold = kClockThreshold;
    DvbTextConverter text_converter;

    SectionProgress pat_progress;
    SectionProgress nit_progress;
    SectionProgress sdt_progress;
    int pat_network_pid = -1;  // network entry of the PAT being collected
    // The programs still awaited on each PMT PID of the scan (the filter of a PID stays
    // until all its programs are in).
    std::map<int, std::set<int>> pmt_programs;
};
