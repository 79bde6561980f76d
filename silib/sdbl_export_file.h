#pragma once
// File steps of the database exports, on host paths (box paths already resolved). A
// stored copy is only ever replaced whole: the new copy is written to a temporary file
// in the target's folder, synced, and renamed over the target, so a power cut leaves
// either the old or the new copy, never none.

#include <string>

namespace sdbl_export {

// The folder part of a path ("." when it has none).
std::string folder_of(const std::string& path);

// Removes every file of folder whose name begins with prefix (a temporary file and its
// journal left by an interrupted export). False when one could not be removed.
bool remove_leftovers(const std::string& folder, const std::string& prefix);

// Creates path as a new empty file; fails when anything (also a symbolic link) is there.
bool create_exclusive(const std::string& path);

// Syncs temp, renames it over target and syncs the folder. False (temp kept) on failure.
bool replace_with(const std::string& temp, const std::string& target);

}  // namespace sdbl_export
