// Siparse: construction, dispatch of sections, and the PAT, PMT, CAT, NIT and SDT.

#include "siparse.h"

#include <cstdio>

#include "clock/box_time.h"
#include "si_time.h"
#include "si_tables.h"
#include "sivra_trace.h"

namespace {


// Parses a section record, tracing a refusal.
template <class Section>
bool take(Section& s, const char* data, size_t size, const char* name, int pid) {
    // Callers test this result before current(), so the record's fields are read only after a
    // whole parse.
    if (s.parse(reinterpret_cast<const uint8_t*>(data), size)) return true;
    sivra_trace(0, "ERROR: Refused %s section on pid %x: %s\n", name, pid, s.error().c_str());
    return false;
}

// 0x4E is present/following and 0x50 to 0x5F the schedule of the tuned multiplex. Tables about
// other multiplexes (0x4F, 0x60 to 0x6F) fail here and end in the unrecognized trace.
bool is_eit_actual(int tid) { return tid == 0x4E || (tid >= 0x50 && tid <= 0x5F); }

}  // namespace

Siparse::Siparse(Section_filter* filters, int adapter_nr, HF_CONN_ID conn, DVB_TYPE_ID type, Sdbl* database)
    : sfilter(filters), adapter(adapter_nr), hf_conn(conn), dvb_type(type), db(database) {
    table_name[0] = 0;
    const long long now = stb::clock::boxTime().tv_sec;
    systime_ok = now >= kValidEpoch;
    sivra_trace(4, systime_ok ? "System time valid\n" : "System time invalid\n");
    sivra_trace(4, "Epoch time is %lld\n", now);
}

Siparse::~Siparse() {
    // The list holds raw pointers this object owns, so it is freed whether or not there is a
    // database.
    Sdbl::clear_eit_scan_list(cache_list);
    if (db) db->clear_temp_tables(adapter);
}

char* Siparse::add_dvbnr(const char* name) {
    // Each call overwrites the same member buffer, so a returned pointer shows the latest name
    // only. Longer names are cut to fit.
    std::snprintf(table_name, sizeof table_name, "%s_%d", name, adapter);
    return table_name;
}

void Siparse::print_gmtime(int64_t t) {
    const time_t tt = t;
    tm parts{};
    char text[32];
    // gmtime_r fails for a year it cannot represent, and then nothing is written. asctime_r needs
    // 26 bytes and ends its text with a newline, so the format adds none.
    if (gmtime_r(&tt, &parts) && asctime_r(&parts, text)) sivra_trace(3, "%s", text);
}

int Siparse::scan_assembled_section(char* section, int pid, int freq, void* ctx, SCAN_STATE phase) {
    const auto* s = reinterpret_cast<const unsigned char*>(section);
    // The 12-bit length counts the bytes after the first three: B0 0D gives 3 + 13 = 16. The
    // largest value would give 4098, hence the cap at the buffer size below. The three header
    // bytes are read before the other overload tests for null, so section must point to at least
    // that much.
    size_t size = 3 + size_t((s[1] & 0x0F) << 8 | s[2]);
    if (size > size_t(Section_filter::kSectionBufferSize)) size = Section_filter::kSectionBufferSize;
    return scan_assembled_section(section, size, pid, freq, ctx, phase);
}

int Siparse::scan_assembled_section(const char* section, size_t size, int pid, int freq, void*, SCAN_STATE phase) {
    ++section_count;
    if (!section || size < 3) {
        sivra_trace(0, "ERROR: Refused section on pid %x: %zu bytes\n", pid, size);
        return 0;
    }
    // As a signed char, ids from 0x80 up turn negative and match no case; the range test and the
    // traces cast back to unsigned.
    const auto tid = static_cast<signed char>(section[0]);
    sivra_trace(4, ">>>>> Table id %x , pid %x, cntr %d \n", unsigned(uint8_t(tid)), pid, section_count);
    sivra_trace(4, "Nr %3d.%02x.%02x ", section_count, unsigned(uint8_t(tid)),
                size > 6 ? unsigned(uint8_t(section[6])) : 0u);
    // Tables with a known PID are accepted on that PID alone, so the same table id met elsewhere
    // stores nothing.
    const auto expect_pid = [&](int wanted) {
        if (pid == wanted) return true;
        sivra_trace(4, "Table %x on pid %x ignored\n", unsigned(uint8_t(tid)), pid);
        return false;
    };
    switch (tid) {
    case 0x00: {
        if (!expect_pid(kPidPat)) return 0;
        sivra_trace(4, "Scanning PAT\n");
        ProgramAssociationSection pat;
        // A section whose current flag is clear announces a table not yet in force, so it is
        // parsed but not stored. The other long tables below follow the same rule.
        if (take(pat, section, size, "PAT", pid) && pat.current()) parse_section_pat(pat, freq);
        return 0;
    }
    case 0x01: {
        if (!expect_pid(kPidCat)) return 0;
        sivra_trace(3, "--->>>> !!!!!! Contitional Access section!!!!!\n");
        ConditionalAccessSection cat;
        if (take(cat, section, size, "CAT", pid) && cat.current()) parse_section_cat(cat);
        return 0;
    }
    case 0x02: {
        sivra_trace(4, "Scanning PMT for pid %d\n", pid);
        // PMT PIDs vary by program, so there is no fixed PID to compare; parse_section_pmt asks
        // pmt_awaited instead.
        ProgramMapSection pmt;
        if (take(pmt, section, size, "PMT", pid) && pmt.current()) parse_section_pmt(pmt, pid, freq, phase);
        return 0;
    }
    case 0x40: {
        // This PID is the default until a complete PAT has set it, so the PAT decides which NIT is
        // accepted.
        if (!expect_pid(nit_pid)) return 0;
        sivra_trace(4, "Scanning NIT same network\n");
        NetworkInformationSection nit;
        if (take(nit, section, size, "NIT", pid) && nit.current()) parse_section_nit(nit, pid, freq);
        return 0;
    }
    case 0x42: {
        if (!expect_pid(kPidSdt)) return 0;
        sivra_trace(4, "Scanning SDT\n");
        ServiceDescriptionSection sdt;
        if (take(sdt, section, size, "SDT", pid) && sdt.current()) parse_section_sdt(sdt, freq);
        return 0;
    }
    case 0x70: {
        if (!expect_pid(kPidTime)) return 0;
        TimeAndDateSection tdt;
        // TDT and TOT are short sections without a version or current flag, so a successful parse
        // is enough.
        if (take(tdt, section, size, "TDT", pid)) parse_section_tdt(tdt, freq);
        return 0;
    }
    case 0x73: {
        if (!expect_pid(kPidTime)) return 0;
        TimeOffsetSection tot;
        if (take(tot, section, size, "TOT", pid)) parse_section_tot(tot, freq);
        return 0;
    }
    default:
        break;
    }
    if (is_eit_actual(uint8_t(tid))) {
        if (!expect_pid(kPidEit)) return 0;
        if (take_unchanged_eit(reinterpret_cast<const uint8_t*>(section), size, freq)) return 0;
        EventInformationSection eit;
        if (!take(eit, section, size, "EIT", pid)) return 0;
        sivra_trace(4, "Scanning EIT, section number %d\n", eit.section_number());
        if (eit.current()) parse_section_eit(eit, pid, freq, phase);
        return 0;
    }
    sivra_trace(1, "WARNING: *********   Unreckognized section %x *********  \n", unsigned(uint8_t(tid)));
    return 0;
}

void Siparse::init_pmt_table_scan_from_database(int freq) {
    // Starts true and is cleared by parse_section_pmt at the first PMT whose version differs from
    // the recorded one.
    pmt_version_match = true;
    pmt_programs.clear();
    for (SQL_cache* c : cache_list) {
        if (c->pmt_pid == 0) continue;
        // One filter per PID: services may share their PMT PID.
        if (pmt_programs[c->pmt_pid].empty()) sfilter->addfilter(c->pmt_pid, kTidPmt, freq);
        // The lookup above has already created an empty set. Filling it here makes the next
        // service on that PID skip the filter: services 101 and 102 on one PID give one filter and
        // the set {101, 102}.
        pmt_programs[c->pmt_pid].insert(c->service_id);
    }
}

bool Siparse::pmt_awaited(int pid, int program) const {
    auto it = pmt_programs.find(pid);
    // A PID with no entry counts as awaited, so its PMT is taken; a PID with an entry admits just
    // the programs still in its set.
    return it == pmt_programs.end() || it->second.count(program);
}

// parse_section_pmt calls this on each way out once a program was found awaited, stored or not, or
// the filter would stay open. With {1, 2} awaited, finishing 1 leaves the filter in place;
// finishing 2 drops the entry and the filter.
void Siparse::pmt_done(int pid, int program) {
    auto it = pmt_programs.find(pid);
    if (it != pmt_programs.end()) {
        it->second.erase(program);
        if (!it->second.empty()) return;  // the PID still carries awaited programs
        pmt_programs.erase(it);
    }
    remove_if_present(pid, kTidPmt);
}

void Siparse::remove_if_present(int pid, int tid) {
    if (sfilter->pid_tid_in_list(pid, tid)) sfilter->removefilter(pid, tid);
}

void Siparse::parse_section_pat(const ProgramAssociationSection& pat, int freq) {
    if (!pat_progress.take(pat.header(), sfilter->filter_serial(kPidPat, kTidPat))) return;
    // The first section taken of a new PAT drops the network PID and awaited programs left from an
    // earlier table; later sections add to what it gathered.
    if (pat_progress.taken() == 1) {
        pat_network_pid = -1;
        pmt_programs.clear();
    }
    if (pat.last_section_number() > 0)
        sivra_trace(4, "PAT section %d of %d\n", pat.section_number(), pat.last_section_number());
    for (const PatProgram& p : pat.programs) {
        if (p.program_number != 0) continue;
        pat_network_pid = p.pid;
        sivra_trace(4, "NetworkPid %d\n", p.pid);
    }
    for (const PatProgram& p : pat.programs) {
        if (p.program_number == 0) continue;
        sivra_trace(4, "PAT: ProgramNr: %d, ProgramMapPid: %d, ts_id: %d\n", p.program_number, p.pid,
                    pat.transport_stream_id());
        db->pat_for_network(adapter, dvb_type, hf_conn, freq, p.program_number, pat.transport_stream_id(), p.pid);
        // Programs may share a PMT PID, so the filter is added once while each program number
        // joins the set.
        if (!sfilter->pid_tid_in_list(p.pid, kTidPmt)) sfilter->addfilter(p.pid, kTidPmt, freq);
        pmt_programs[p.pid].insert(p.program_number);
    }
    // The network entry may be in any section, so the NIT PID is settled only once all have
    // arrived.
    if (!pat_progress.complete()) return;
    // Must be set before the NIT filter is added, since the dispatcher compares incoming NIT
    // sections with it.
    nit_pid = pat_network_pid >= 0 ? pat_network_pid : kPidNitDefault;
    pat_network_pid = -1;
    pat_progress.reset();
    if (!sfilter->pid_tid_in_list(nit_pid, kTidNit)) sfilter->addfilter(nit_pid, kTidNit, freq);
    remove_if_present(kPidPat, kTidPat);
    // By now the programs of the whole PAT have been handed to the database, which the SDT's
    // services are then looked up in.
    if (!sfilter->pid_tid_in_list(kPidSdt, kTidSdtActual)) sfilter->addfilter(kPidSdt, kTidSdtActual, freq);
    sivra_trace(4, "PAT scanned, setting SDT, NIT, PMT\n");
}

// Run before each stream so that languages, codec and CA values of one stream are not stored with
// the next.
void Siparse::reset_stream_fields() {
    es_subtype = 0;
    codec.clear();
    languages.clear();
    lang_codes.clear();
    ca_sysid = 0;
    ca_pid = 0;
    subtxt_langs.clear();
}

void Siparse::parse_section_pmt(const ProgramMapSection& pmt, int pid, int freq, SCAN_STATE phase) {
    // The sum is zero only when both numbers are. A fragmented PMT is traced, yet its streams are
    // still processed.
    if (pmt.section_number() + pmt.last_section_number() != 0)
        sivra_trace(0, "ERROR: Fragmented PMT secnr: %d, lastsec %d\n", pmt.section_number(),
                    pmt.last_section_number());
    sivra_trace(4, "PMT: Program %d, PID %x, PCR pid %x\n", pmt.program_number(), pid, pmt.pcr_pid);
    // A program already taken, on a PID that other programs share.
    if (!pmt_awaited(pid, pmt.program_number())) return;
    // In this phase the expected programs come from cache_list, and a program missing there is
    // finished without storing anything.
    if (phase == SCAN_STATE_PMT) {
        SQL_cache* entry = nullptr;
        for (SQL_cache* c : cache_list)
            if (c->service_id == pmt.program_number()) entry = c;
        if (!entry) {
            sivra_trace(1, "WARNING: parse_section_pmt: cannot locate program number in sql cache\n");
            pmt_done(pid, pmt.program_number());
            return;
        }
        // A negative mark means no version is recorded. With mark 5, version 5 skips the storing
        // and leaves pmt_version_match alone; version 6 becomes the new mark, clears the match and
        // goes on.
        if (entry->scan_mark >= 0 && entry->scan_mark == pmt.version()) {
            pmt_done(pid, pmt.program_number());
            return;
        }
        entry->scan_mark = pmt.version();
        pmt_version_match = false;
    }
    // Cleared before the program loop is decoded, so that a CA descriptor of an earlier program or
    // of the CAT cannot reach this one's streams.
    prog_ca_seen = false;
    for (const Descriptor& d : pmt.descriptors) parse_descriptor_info(d, -1);
    const int channel =
        db->pmt_channel_number(adapter, dvb_type, hf_conn, freq, pmt.program_number(), pmt.pcr_pid, phase);
    if (channel <= 0) {
        // Stream rows need their channel; without one they would be stored for nobody.
        sivra_trace(1, "WARNING: PMT of program %d on freq %d has no channel, not stored\n", pmt.program_number(),
                    freq);
        pmt_done(pid, pmt.program_number());
        return;
    }
    for (const PmtStream& s : pmt.streams) {
        reset_stream_fields();
        for (const Descriptor& d : s.descriptors) parse_descriptor_info(d, 10);
        // CA values from the program loop apply to all streams of the program and replace what a
        // stream's own descriptors gave.
        if (prog_ca_seen) {
            ca_sysid = prog_ca_sysid;
            ca_pid = prog_ca_pid;
        }
        db->pmt_for_service(adapter, channel, s.pid, s.stream_type, es_subtype, codec, languages, lang_codes, ca_sysid,
                            ca_pid, subtxt_langs);
        sivra_trace(4, "Program %d: ES pid %d, ES type %d\n", pmt.program_number(), s.pid, s.stream_type);
    }
    reset_stream_fields();
    pmt_done(pid, pmt.program_number());
}

void Siparse::parse_section_cat(const ConditionalAccessSection& cat) {
    // Decoded with the same owner as a PMT program loop, because no channel or stream belongs to a
    // CAT.
    for (const Descriptor& d : cat.descriptors) parse_descriptor_info(d, -1);
}

void Siparse::parse_section_nit(const NetworkInformationSection& nit, int pid, int freq) {
    // False for a section already used, so carousel repeats do not reach the database again.
    if (!nit_progress.take(nit.header(), sfilter->filter_serial(pid, kTidNit))) return;
    const int network_id = nit.network_id();
    sivra_trace(4, "NIT: network_id %d\n", network_id);
    const int owner = db->nit_for_network(adapter, dvb_type, hf_conn, freq, "network_id", network_id);
    // Network-wide descriptors go with the network's row; those of each transport stream below go
    // with the row found for that stream.
    for (const Descriptor& d : nit.descriptors) parse_nit_descriptor_info(d, freq, owner, network_id, -1, -1);
    sivra_trace(4, "oid %d ", owner);
    for (const NitTransportStream& ts : nit.transport_streams) {
        sivra_trace(4, "Tstream id  %d, Original network id %d\n", ts.transport_stream_id, ts.original_network_id);
        // Only the rows of that transport stream take its original network.
        const int ts_owner = db->nit_for_network(adapter, dvb_type, hf_conn, freq, "orig_network_id",
                                                 ts.original_network_id, ts.transport_stream_id);
        for (const Descriptor& d : ts.descriptors)
            parse_nit_descriptor_info(d, freq, ts_owner, network_id, ts.transport_stream_id, ts.original_network_id);
    }
    // The filter stays until all sections are in; the progress is then reset so that a later NIT
    // is collected from the start.
    if (!nit_progress.complete()) return;
    nit_progress.reset();
    remove_if_present(pid, kTidNit);
    sivra_trace(3, "NIT scanned.\n");
}

void Siparse::parse_section_sdt(const ServiceDescriptionSection& sdt, int freq) {
    if (!sdt_progress.take(sdt.header(), sfilter->filter_serial(kPidSdt, kTidSdtActual))) return;
    for (const SdtService& s : sdt.services) {
        sivra_trace(4, "SERV id %d, EIT sch flag %x, EITpresfoll %x, runningstat %x, freecamode %x\n", s.service_id,
                    s.eit_schedule, s.eit_present_following, s.running_status, s.free_ca_mode);
        const int channel =
            db->sdt_for_service(adapter, dvb_type, hf_conn, freq, s.service_id, s.running_status, s.free_ca_mode);
        // A service without a scan row is skipped along with its descriptors, while the rest of
        // the section is still stored.
        if (channel <= 0) {
            sivra_trace(3, "SDT channel not found for serv_id %d freq in kanalid_scan %d\n", s.service_id, freq);
            continue;
        }
        // The channel id is the owner, which ties the service's descriptors to its row.
        for (const Descriptor& d : s.descriptors) parse_descriptor_info(d, channel);
    }
    if (!sdt_progress.complete()) {
        sivra_trace(4, "SDT section %d of %d taken\n", sdt.section_number(), sdt.last_section_number());
        return;
    }
    sdt_progress.reset();
    remove_if_present(kPidSdt, kTidSdtActual);
    sivra_trace(4, "Moving on to eit scan\n");
    sivra_trace(3, "SDT scanned.\n");
}
