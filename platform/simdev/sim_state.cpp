/*
 * Keeps device state as plain files below the box root's sim folder, where a flag is just a file
 * that exists. Writers create the folders first and then replace or append; readers go straight to
 * the path and take a missing file as empty. Nothing is cached, so each call sees the files as
 * they are at that moment.
 */
#include "simdev/sim_state.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "boxroot/boxroot.h"

namespace stb::simdev {

namespace {
bool makeDir(const std::string& device) {
    const std::string sim = boxroot::path("/sim");
    ::mkdir(sim.c_str(), 0755);
    // For "dvb/adapter0" the loop makes sim/dvb at the slash and sim/dvb/adapter0 at the end.
    // Existing folders are fine; a failure to make sim itself surfaces here.
    std::string dir = sim + "/" + device;
    // device may contain sub-folders ("dvb/adapter0").
    for (size_t i = sim.size() + 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            if (::mkdir(dir.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
    return true;
}
}  // namespace

std::string statePath(const std::string& device, const std::string& name) {
    return boxroot::path("/sim/" + device + "/" + name);
}

bool writeState(const std::string& device, const std::string& name, const std::string& content) {
    if (!makeDir(device)) return false;
    const std::string target = statePath(device, name);
    // Sits beside the target so that the rename stays within one filesystem; the pid keeps
    // processes writing the same state apart.
    const std::string tmp = target + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) return false;
    }
    return ::rename(tmp.c_str(), target.c_str()) == 0;
}

bool appendState(const std::string& device, const std::string& name, const std::string& line) {
    if (!makeDir(device)) return false;
    int fd = ::open(statePath(device, name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string l = line + "\n";
    // Text and line feed go out in one O_APPEND write, so lines from several processes do not
    // split each other. A short write counts as failure.
    bool ok = ::write(fd, l.data(), l.size()) == ssize_t(l.size());
    ::close(fd);
    return ok;
}

std::string readState(const std::string& device, const std::string& name) {
    std::ifstream in(statePath(device, name), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> readStateLines(const std::string& device, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(readState(device, name));
    // The closing line feed adds no empty entry: "a\nb\n" gives two lines.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

bool stateFlag(const std::string& device, const std::string& name) {
    return ::access(statePath(device, name).c_str(), F_OK) == 0;
}

bool setStateFlag(const std::string& device, const std::string& name, bool on) {
    // Clearing a flag that is not there succeeds.
    if (!on) return ::unlink(statePath(device, name).c_str()) == 0 || errno == ENOENT;
    return writeState(device, name, "");
}

}  // namespace stb::simdev
