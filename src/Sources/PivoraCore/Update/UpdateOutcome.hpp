// The result of one pv-updater run: a value, never an exception.
#pragma once

#include <string>
#include <variant>

#include "PivoraCore/Update/UpdateOffer.hpp"

namespace pivora {

struct UpdateOutcome {
    // A newer release is offered and not yet downloaded.
    struct Available {
        UpdateOffer offer;
        bool operator==(const Available&) const = default;
    };
    // pv-updater downloaded and checked the offered package at `path`.
    struct Downloaded {
        UpdateOffer offer;
        std::string path;
        bool operator==(const Downloaded&) const = default;
    };
    // The update server could not be reached; pv-updater's description of why.
    struct Offline {
        std::string message;
        bool operator==(const Offline&) const = default;
    };
    // Running pv-updater failed, or it answered with a failure.
    struct Failed {
        std::string code;
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    // Nothing newer is offered.
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };

    std::variant<Available, Downloaded, Offline, Failed, UpToDate> value;

    static UpdateOutcome available(UpdateOffer offer) { return {Available{std::move(offer)}}; }
    static UpdateOutcome downloaded(UpdateOffer offer, std::string path) {
        return {Downloaded{std::move(offer), std::move(path)}};
    }
    static UpdateOutcome offline(std::string message) { return {Offline{std::move(message)}}; }
    static UpdateOutcome failed(std::string code, std::string message) {
        return {Failed{std::move(code), std::move(message)}};
    }
    static UpdateOutcome upToDate() { return {UpToDate{}}; }

    bool operator==(const UpdateOutcome&) const = default;
};

}  // namespace pivora
