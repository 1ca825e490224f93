#pragma once
// The application updater: settings from the "updater" plug-in entry, a
// builder whose endpoints and time limit a call may change, the check against
// the release document, and the download of a found update's package.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "update/endpoints.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"
#include "update/semver.hpp"
#include "update/transport.hpp"

namespace mabrint::update {

// "dangerousAcceptInvalidCerts" and "dangerousAcceptInvalidHostnames" are
// deliberately not read: certificate and host-name checks always stay on, and
// a private server's certificate is trusted through "caFile" instead.
struct UpdaterSettings {
    std::vector<Url> endpoints;            // "endpoints"
    std::string pubkey_base64;             // "pubkey"
    MinisignPublicKey pubkey;              // decoded from it
    std::optional<std::string> ca_file;    // "caFile": extra trusted CA (PEM)
    bool allow_insecure_transport = false; // "dangerousInsecureTransportProtocol": http as well as https
};

// Reads the plug-in's settings object; an error names what is wrong.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& updater);

// Refuses a URL whose scheme the settings do not allow; `what` names it.
Status check_transport(const Url& url, bool allow_insecure, const std::string& what);

// A newer release offered for this platform.
struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string raw_json;
    std::string target;
    std::string download_url;
    std::string signature;
};

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
    std::function<void()> finished;  // after the signature verified
};

class Updater {
public:
    // Blocking. Nothing when no newer release is offered.
    Result<std::optional<Update>> check() const;
    // Blocking. The package only when its signature verifies.
    Result<VerifiedPackage> download(const Update& update, const DownloadEvents& events,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

    const std::vector<Url>& endpoints() const { return endpoints_; }
    const TransportOptions& transport() const { return transport_; }

private:
    friend class UpdaterBuilder;
    Updater() = default;

    std::vector<Url> endpoints_;
    TransportOptions transport_;
    MinisignPublicKey pubkey_;
    bool allow_insecure_ = false;
    std::string current_version_;
    SemVer current_;
    std::string target_;
};

class UpdaterBuilder {
public:
    UpdaterBuilder(UpdaterSettings settings, std::string current_version);

    // Replaces the endpoints; refused (and left as they were) when the list
    // is empty or holds a URL of a scheme the settings do not allow.
    Status set_endpoints(std::vector<Url> endpoints);
    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // The platform key looked up in release documents; this machine's by default.
    void set_target(std::string target) { target_ = std::move(target); }

    Result<Updater> build() const;

private:
    UpdaterSettings settings_;
    std::string current_version_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::string target_;
};

// One check as the page asks for it: the endpoints listed in `endpoints_file`
// replace the configured ones when that file gives any (see
// read_endpoints_file), and `timeout` limits each request.
struct CheckOutcome {
    Updater updater;  // as built for this check; downloads of its update use it
    std::optional<Update> update;
};
Result<CheckOutcome> check_for_update(const UpdaterSettings& settings, const std::string& current_version,
                                      const std::filesystem::path& endpoints_file,
                                      std::optional<std::chrono::milliseconds> timeout);

}  // namespace mabrint::update
