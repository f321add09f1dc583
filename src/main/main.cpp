// pv-updater: one check or download per run, answered with one line of JSON.
#include <string>
#include <vector>

#include "main/EntryPoint.hpp"
#include "update-library/BuiltinConfiguration.hpp"

int main(int argc, char** argv) {
    namespace builtin = brivane::update::builtin;
    const std::vector<std::string> args(argv, argv + argc);
    return brivane::update::run_pv_updater(
        args, {builtin::base_url(), builtin::trusted_key(), builtin::root_certificates()});
}
