#pragma once
// The guide tables of the tuned multiplex (EIT actual) and where they come.

constexpr int kPidEit = 18;
constexpr int kTidPresentFollowing = 0x4E;
constexpr int kTidScheduleFirst = 0x50;
constexpr int kTidScheduleLast = 0x5F;
