#pragma once
// What the programme-guide grid asks the scheduler: the kind of the timed task set for
// a programme (1 reminder, 2 recording, 0 none). The scheduler implements it; GUI thread.
class KvQSTBTaskLookup {
public:
    virtual ~KvQSTBTaskLookup() = default;
    virtual int showInTaskList(int channel, unsigned int start, int duration) = 0;
};
