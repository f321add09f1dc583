/*
 * Turns the arguments and built-in values into one Updater, runs the check with it and answers
 * according to the command word. Since exit_with_error does not return, each step can rely on the
 * ones before it. Missing flags and an insecure URL end the run before any state is loaded.
 */
#include "main/EntryPoint.hpp"

#include <filesystem>
#include <optional>

#include "main/Answer.hpp"
#include "main/Check.hpp"
#include "main/CheckQuery.hpp"
#include "main/CommandLine.hpp"
#include "main/Download.hpp"
#include "update-library/BuiltinConfiguration.hpp"
#include "update-library/Updater.hpp"

namespace brivane::update {

namespace {

// Where the build put the system programs; "/" on the real system.
const std::filesystem::path kSystemRoot = PV_UPDATER_SYSTEM_ROOT;

}  // namespace

int run_pv_updater(const std::vector<std::string>& args, const BuiltinValues& builtin) {
    // A missing command word becomes an empty text, which matches no command and reaches the usage
    // error at the end.
    const std::string command = args.size() > 1 ? args[1] : std::string();
    const auto version = flag_value(args, "--version");
    if (!version) exit_with_error("usage", "--version required");
    const auto state_dir = flag_value(args, "--state-dir");
    if (!state_dir) exit_with_error("usage", "--state-dir required");
    const std::string channel = flag_value(args, "--channel").value_or("stable");

    // Tested as configured, before trailing slashes go.
    std::string base_url(builtin.base_url);
    // The comparison is case-sensitive, and a text shorter than eight characters simply compares
    // unequal.
    if (base_url.compare(0, 8, "https://") != 0)
        exit_with_error("insecure_url", "update URL must be HTTPS");
    // The manifest address adds its own "/" after the base, so a base ending in "/u//" is cut to
    // "/u".
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();

    std::optional<std::string> query;
    // The version program is started for "check" alone; other command words send the request
    // without a query.
    if (command == "check")
        query = check_query(*version, os_major_version(kSystemRoot / "usr/bin/sw_vers"));

    // Values are matched by position and several are plain strings, so two swapped neighbours
    // could still compile.
    const Updater updater{std::string(builtin::app_id),
                          *version,
                          channel,
                          std::move(base_url),
                          {std::string(builtin.trusted_key)},
                          *state_dir,
                          std::string(builtin::os),
                          std::string(builtin::arch),
                          std::move(query),
                          HttpsClient({std::string(builtin.root_certificates), {}})};

    // Every command word checks first, so the state is saved even for one that is unknown.
    auto check = run_check(updater);
    if (!check) exit_with_error("check_failed", check.error().display());

    if (command == "check") {
        print_answer(check_answer(*check));
        return 0;
    }
    if (command == "download") {
        auto download = run_download(updater, *check);
        if (!download) exit_with_error(download.error().code, download.error().message);
        print_answer(*download ? download_answer((*download)->path, (*download)->offer)
                               : nothing_to_download_answer());
        return 0;
    }
    // No return value is needed after this call, because it is declared noreturn.
    exit_with_error("usage", "check|download");
}

}  // namespace brivane::update
