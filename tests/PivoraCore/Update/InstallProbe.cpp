// Runs one installer operation in a process of its own, so tests can kill it part-way or run it
// as a user without root's way past permissions.
//   install_probe [--unprivileged] install NEW TARGET FROM TO STATE-DIR [fail-before-swap]
//   install_probe [--unprivileged] is-writable BUNDLE
//   install_probe restore STATE-DIR
// Prints "ok" (or "true"/"false"), or the error, and exits 0, or 1 on an error.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "PivoraCore/Update/BundleInstaller.hpp"

namespace {

constexpr int nobody = 65534;

bool dropRoot() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

int usage() {
    std::fputs("usage: install_probe [--unprivileged] install|is-writable|restore ...\n", stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pivora;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--unprivileged") {
        if (!dropRoot()) {
            std::perror("install_probe: dropping root");
            return 70;
        }
        args.erase(args.begin());
    }
    if (args.empty()) return usage();
    try {
        if (args[0] == "install" && (args.size() == 6 || args.size() == 7)) {
            BundleInstaller::install(args[1], args[2], args[3], args[4], args[5],
                                     args.size() == 7 && args[6] == "fail-before-swap");
            std::puts("ok");
        } else if (args[0] == "is-writable" && args.size() == 2) {
            std::puts(BundleInstaller::isWritable(args[1]) ? "true" : "false");
        } else if (args[0] == "restore" && args.size() == 2) {
            std::puts(BundleInstaller::restoreIfNeeded(args[1]) ? "restored" : "kept");
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::puts(error.what());
        return 1;
    }
    return 0;
}
