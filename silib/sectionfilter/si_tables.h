#pragma once
// The fixed PIDs and the table ids of the SI tables the library filters: one definition
// for the filters, the parser, the engine and the scan command.

// PIDs.
constexpr int kPidPat = 0;
constexpr int kPidCat = 1;
constexpr int kPidNitDefault = 16;  // the NIT's PID when the PAT names none
constexpr int kPidSdt = 17;
constexpr int kPidEit = 18;
constexpr int kPidTime = 20;  // TDT and TOT

// Table ids.
constexpr int kTidPat = 0x00;
constexpr int kTidPmt = 0x02;
constexpr int kTidNit = 0x40;
constexpr int kTidSdtActual = 0x42;
constexpr int kTidPresentFollowing = 0x4E;  // EIT actual present/following
constexpr int kTidScheduleFirst = 0x50;     // EIT actual schedule, first and last table
constexpr int kTidScheduleLast = 0x5F;
constexpr int kTidTdt = 0x70;
constexpr int kTidTot = 0x73;
