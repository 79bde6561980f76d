#include "system/system_command.h"

#include <cerrno>
#include <cstring>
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

namespace {
std::string baseName(const std::string& word) {
    const auto slash = word.rfind('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

// The words of every argument, split where a shell would split them, so that a reboot
// reached through a wrapper ("busybox reboot", "sudo halt", "sh -c 'sync; reboot'") is
// seen as well.
std::vector<std::string> wordsOf(const std::vector<std::string>& argv) {
    std::vector<std::string> words;
    for (const auto& arg : argv) {
        std::string word;
        for (char c : arg) {
            if (std::strchr(" \t\n;&|()<>`'\"$=", c)) {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) words.push_back(word);
    }
    return words;
}
}  // namespace

bool isRecordedOnly(const std::vector<std::string>& argv) {
    // Programs that reboot, halt or power off (systemctl's verbs of the same names and
    // busybox's applets included), the System V run levels 0 and 6, and the kernel's
    // SysRq trigger.
    static const char* const kStops[] = {"reboot", "halt", "poweroff", "shutdown", "kexec", "soft-reboot",
                                         "sysrq-trigger"};
    const std::vector<std::string> words = wordsOf(argv);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string base = baseName(words[i]);
        for (const char* stop : kStops)
            if (base == stop) return true;
        if ((base == "init" || base == "telinit") && i + 1 < words.size() &&
            (words[i + 1] == "0" || words[i + 1] == "6"))
            return true;
    }
    return false;
}

bool isRecordedOnly(const std::string& program) { return isRecordedOnly(std::vector<std::string>{program}); }

std::vector<std::string> recordedCommands() { return simdev::readStateLines(kState, kLog); }

std::string resolveProgram(const std::string& program) {
    if (program.empty() || program.front() != '/' || boxroot::onBox()) return program;
    const std::string underRoot = boxroot::path(program);
    return ::access(underRoot.c_str(), X_OK) == 0 ? underRoot : program;
}

int run(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    if (isRecordedOnly(argv)) {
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
