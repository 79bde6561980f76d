#include "system/system_command.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "simdev/sim_state.h"

namespace stb::system {

namespace {
constexpr const char* kState = "system";
constexpr const char* kLog = "reboot.log";

std::string joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}
}  // namespace

bool isRecordedOnly(const std::string& program) {
    const auto slash = program.rfind('/');
    const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    return base == "reboot" || base == "halt" || base == "poweroff";
}

std::vector<std::string> recordedCommands() { return simdev::readStateLines(kState, kLog); }

std::string resolveProgram(const std::string& program) {
    if (program.empty() || program.front() != '/' || boxroot::onBox()) return program;
    const std::string underRoot = boxroot::path(program);
    return ::access(underRoot.c_str(), X_OK) == 0 ? underRoot : program;
}

int run(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    if (isRecordedOnly(argv[0])) {
        return simdev::appendState(kState, kLog, std::to_string(clock::monotonicMs()) + " " + joined(argv)) ? 0 : -1;
    }
    // Everything the child needs is prepared before fork: a threaded parent's child may
    // only call async-signal-safe functions.
    const std::string program = resolveProgram(argv[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const bool searchPath = program.find('/') == std::string::npos;

    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (searchPath) ::execvp(program.c_str(), args.data());
        else ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : status;
}

}  // namespace stb::system
