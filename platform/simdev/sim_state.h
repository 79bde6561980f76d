#pragma once
// Observable state of simulated devices lives under $STB_ROOT/sim/<device>/, so a test
// (or a person) in another process can read what a device was told and can inject
// faults by creating files there. These helpers read and write such files.
#include <string>
#include <vector>

namespace stb::simdev {

// Host path of a file under $STB_ROOT/sim/<device>/ (folders are created on write).
std::string statePath(const std::string& device, const std::string& name);
// Replaces the whole file (written to a temporary file and renamed).
bool writeState(const std::string& device, const std::string& name, const std::string& content);
// Appends one line (a line feed is added).
bool appendState(const std::string& device, const std::string& name, const std::string& line);
// Whole file, or empty when missing.
std::string readState(const std::string& device, const std::string& name);
std::vector<std::string> readStateLines(const std::string& device, const std::string& name);
// True when the file exists (used for fault switches such as "absent").
bool stateFlag(const std::string& device, const std::string& name);
bool setStateFlag(const std::string& device, const std::string& name, bool on);

}  // namespace stb::simdev
