// Starts one job from a cgroup the launcher may not write to, as an ordinary user's launcher
// would: run as root, it moves itself into GROUP and gives up the capability to write where the
// owner's mode forbids it.
//   job_probe GROUP auto|cgroup
// It prints one JSON line: mechanism, the program's exit code and cgroup, its own cgroup at the
// end; or the start's error.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/job.h"

namespace {

using namespace kestova::platform;

std::string own_cgroup() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0)
            return line.substr(3);
    }
    return {};
}

bool move_into(const std::string& group) {
    std::ofstream procs(group + "/cgroup.procs");
    procs << ::getpid() << std::flush;
    return static_cast<bool>(procs);
}

// Root without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH obeys file modes like anyone else.
bool drop_file_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned dropped = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~dropped;
    data[0].permitted &= ~dropped;
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    if (!move_into(argv[1]) || !drop_file_override())
        return 3;
    JobSpec spec;
    spec.argv = {"/bin/sh", "-c", "sed -n 's/^0:://p' /proc/self/cgroup; exit 3"};
    spec.kind = std::string(argv[2]) == "cgroup" ? JobKind::CgroupOnly : JobKind::Auto;
    nlohmann::json line;
    auto job = Job::start(spec);
    if (!job) {
        line["error"] = job.error().call + ": " + job.error().text();
    } else {
        line["mechanism"] = job->mechanism() == JobMechanism::Cgroup ? "cgroup" : "pgroup";
        std::string text;
        kestova::UniqueFd out = job->take_stdout();
        char buffer[512];
        for (;;) {
            auto got = read_output(out, buffer, std::chrono::seconds(10));
            if (!got || got->status != ReadStatus::Data)
                break;
            text.append(buffer, got->size);
        }
        line["job_cgroup"] = text.substr(0, text.find('\n'));
        auto exit = job->wait_main();
        line["exit"] = exit && exit->exit_code ? *exit->exit_code : -1;
        line["all_ended"] = job->wait_all_ended(std::chrono::seconds(10)).value_or(false);
    }
    line["own_cgroup"] = own_cgroup();
    std::printf("%s\n", line.dump().c_str());
    return 0;
}
