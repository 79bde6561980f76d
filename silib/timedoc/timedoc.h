#pragma once
// Timedoc: the library's trace recorder. Through a trace device it can mark named
// events, starts and stops in the kernel's trace buffer and write that buffer to a file
// as raw words ("log") or in the TimeDoctor viewer's text format ("tdi").
//
// The engine does not use it, and its constructor leaves the trace device closed, so
// every trace request fails (its result is handed back unchecked) and nothing is recorded.
// One object per user thread; nothing is locked.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A name list of the converter: name and identifier; the position is the number written.
struct TDI_lookup {
    std::string name;
    unsigned id = 0;
};

class Timedoc {
public:
    Timedoc();
    ~Timedoc();
    Timedoc(const Timedoc&) = delete;
    Timedoc& operator=(const Timedoc&) = delete;

    // Starts recording (when not recording); the request's result.
    int tdoc_record();
    // Stops recording (when recording) and reports how full the buffer is.
    int tdoc_pause();
    // Clears the trace buffer.
    int tdoc_reset();
    int start_tdoc_ev(const char* name);
    int end_tdoc_ev(const char* name);
    int tdoc_note(const char* name, unsigned value);
    // Writes the recorded buffer to file in format "log" or "tdi"; 0, or -1 when the
    // buffer cannot be mapped or the file not created.
    int write_file(const char* file, const char* format);

    // The TimeDoctor text of the entries (four words each: time stamp, command word, data
    // 1, data 2) written to out.
    static void convert_to_tdi(const std::uint32_t* words, std::size_t entries, FILE* out);

    // The event words of a start (command 1) or stop (0) of name, and of a note.
    static void event_words(unsigned command, const char* name, std::uint32_t words[3]);
    static void note_words(const char* name, unsigned value, std::uint32_t words[3]);

    bool recording() const { return recording_; }

private:
    int request(unsigned long code, void* arg = nullptr);

    int trace_fd = -1;
    int out_fd = -1;
    bool recording_ = false;
};
