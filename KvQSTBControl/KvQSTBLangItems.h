#pragma once
// The language items (rows of the configuration database's language_items, read with
// KvQSTBDatabase::getLangItemById) that more than one part of the control layer names.
// One definition each, so a notice cannot drift to another text in one place.
namespace KvQSTBLangItem {

constexpr int kPleaseWait = 135;    // pinned while a panel or a job starts, or the box reboots
constexpr int kDiskTooSmall = 171;  // the USB disk is below 1 GiB
constexpr int kDiskTooFull = 172;   // below 100 MiB free
constexpr int kNoDisk = 174;        // no USB disk
constexpr int kJobStopped = 181;    // a video job ended, or did not start
constexpr int kRecordingDamaged = 211;  // a recording's files are damaged or incomplete
constexpr int kDiskReadOnly = 270;  // the USB disk cannot be written

}  // namespace KvQSTBLangItem
