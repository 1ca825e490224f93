/*
 * Takes the updater from its JSON settings to a verified package. parse_updater_settings checks
 * the settings, UpdaterBuilder applies the changes for one call and build() copies the result into
 * an Updater, whose check() and download() do the network work. check() yields an Update holding
 * the package URL and signature from the release document, and download() accepts the bytes only
 * after verify_package succeeds with the configured key. The same scheme rule is applied to
 * endpoints when they are set and to the package URL when it is used.
 */
#include "update/updater.hpp"

#include "update/release.hpp"

namespace mabrint::update {

namespace {

constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

}  // namespace

// The https test comes first, so the insecure setting only widens the choice to http; a scheme
// such as ftp is refused either way. The message lists the schemes allowed under the current
// setting.
Status check_transport(const Url& url, bool allow_insecure, const std::string& what) {
    if (url.scheme == "https") return {};
    if (url.scheme == "http" && allow_insecure) return {};
    return make_error(what + " `" + url.text + "` is refused: only " + (allow_insecure ? "http and https" : "https") +
                      " URLs are allowed");
}

Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& updater) {
    const std::string prefix = "invalid updater settings: ";
    if (!updater.is_object()) return make_error(prefix + "expected an object");
    UpdaterSettings settings;
    // Read before the endpoints, because each endpoint is checked against this flag below. When
    // the key is absent the default stays, and only https passes.
    if (auto insecure = updater.find("dangerousInsecureTransportProtocol"); insecure != updater.end()) {
        if (!insecure->is_boolean()) return make_error(prefix + "`dangerousInsecureTransportProtocol` must be a boolean");
        settings.allow_insecure_transport = insecure->get<bool>();
    }
    // A missing or empty list is accepted here, since endpoints can still be supplied through the
    // builder; build() refuses if there are none by then.
    auto endpoints = updater.find("endpoints");
    if (endpoints != updater.end()) {
        if (!endpoints->is_array()) return make_error(prefix + "`endpoints` must be an array of URLs");
        for (const auto& e : *endpoints) {
            auto url = e.is_string() ? parse_absolute_url(e.get_ref<const std::string&>()) : std::nullopt;
            if (!url) return make_error(prefix + "`endpoints` holds " + e.dump() + ", which is not an absolute URL");
            // One refused endpoint fails the whole settings object instead of being dropped from
            // the list.
            if (auto st = check_transport(*url, settings.allow_insecure_transport, "update endpoint"); !st)
                return make_error(prefix + st.error());
            settings.endpoints.push_back(std::move(*url));
        }
    }
    auto pubkey = updater.find("pubkey");
    if (pubkey == updater.end() || !pubkey->is_string()) return make_error(prefix + "`pubkey` must be a string");
    settings.pubkey_base64 = pubkey->get<std::string>();
    // Decoded now so that a malformed key is reported with the settings and not after a package
    // has been downloaded.
    auto key = decode_minisign_public_key(settings.pubkey_base64);
    if (!key) return make_error(prefix + key.error());
    settings.pubkey = *key;
    // An explicit null counts as absent, while an empty string is an error.
    if (auto ca = updater.find("caFile"); ca != updater.end() && !ca->is_null()) {
        if (!ca->is_string() || ca->get_ref<const std::string&>().empty())
            return make_error(prefix + "`caFile` must be a file path");
        settings.ca_file = ca->get<std::string>();
    }
    return settings;
}

// The version text is stored unchecked; build() is where it must parse as a semantic version.
UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, std::string current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)), target_(current_platform()) {}

Status UpdaterBuilder::set_endpoints(std::vector<Url> endpoints) {
    if (endpoints.empty()) return make_error("the updater needs at least one endpoint");
    // The whole list is checked before the assignment below, so a bad URL in the last place leaves
    // the earlier endpoints untouched.
    for (const auto& url : endpoints)
        if (auto st = check_transport(url, settings_.allow_insecure_transport, "update endpoint"); !st) return st;
    settings_.endpoints = std::move(endpoints);
    return {};
}

// Copies from the builder and leaves it unchanged, so it can be called again, and later builder
// changes do not reach an Updater already built.
Result<Updater> UpdaterBuilder::build() const {
    if (settings_.endpoints.empty()) return make_error("the updater has no endpoints configured");
    auto current = parse_semver(current_version_);
    if (!current) return make_error("the running version `" + current_version_ + "` is not a semantic version");
    Updater updater;
    updater.endpoints_ = settings_.endpoints;
    updater.transport_.timeout = timeout_;
    updater.transport_.ca_file = settings_.ca_file;
    // The transport gets the same permission as check_transport, so a redirect from https to http
    // is also refused unless http is allowed.
    updater.transport_.allow_http = settings_.allow_insecure_transport;
    updater.pubkey_ = settings_.pubkey;
    updater.allow_insecure_ = settings_.allow_insecure_transport;
    updater.current_version_ = current_version_;
    updater.current_ = std::move(*current);
    updater.target_ = target_;
    return updater;
}

// Failure to connect, a status outside 200 to 299 and an unreadable document each move on to the
// next endpoint. A 204 or a valid document ends the search, even if a later endpoint would offer
// something newer.
Result<std::optional<Update>> Updater::check() const {
    // Endpoints are tried in order; the first valid release document wins.
    std::optional<ReleaseDocument> release;
    std::string last_failure;
    for (const auto& url : endpoints_) {
        auto response = http_get(url.text, transport_);
        if (!response) {
            last_failure = url.text + ": " + response.error();
            continue;
        }
        if (response->status == 204) return std::optional<Update>();  // the server says: nothing newer
        if (response->status < 200 || response->status >= 300) {
            last_failure = url.text + ": the server answered with status " + std::to_string(response->status);
            continue;
        }
        auto parsed = parse_release_document(response->body);
        if (!parsed) {
            last_failure = url.text + ": " + parsed.error();
            continue;
        }
        release = std::move(*parsed);
        break;
    }
    // Only the last endpoint's failure is kept for the message. The list cannot be empty here,
    // because build() refuses that.
    if (!release) return make_error(std::string(kNoRelease) + " (" + last_failure + ")");
    // Equal or lower versions are not offered: with 1.2.0 running, 1.2.0+5 compares equal and
    // gives nothing, while 1.3.0-beta counts as newer. This precedes the platform lookup, so an
    // old release lacking this platform is no error.
    if (compare_semver(release->semver, current_) <= 0) return std::optional<Update>();

    auto platform = release->platforms.find(target_);
    if (platform == release->platforms.end())
        return make_error("the platform `" + target_ + "` was not found in the response `platforms` object");
    Update update;
    update.current_version = current_version_;
    update.version = release->version;
    update.date = release->date;
    update.body = release->notes;
    update.raw_json = std::move(release->raw_json);
    update.target = target_;
    update.download_url = platform->second.url;
    update.signature = platform->second.signature;
    return std::optional<Update>(std::move(update));
}

// The observer may see started and progress for a package that then fails verification; only
// finished tells that the bytes were accepted. With an error status none of the three is called.
Result<VerifiedPackage> Updater::download(const Update& update, const DownloadEvents& events,
                                          std::optional<std::chrono::milliseconds> timeout) const {
    auto url = parse_absolute_url(update.download_url);
    if (!url) return make_error("the update package URL `" + update.download_url + "` is not an absolute URL");
    // This URL comes from the release document and not from the settings, so it has not passed the
    // scheme rule yet.
    if (auto st = check_transport(*url, allow_insecure_, "update package URL"); !st) return make_error(st.error());
    // A copy, so the time limit given for this download does not alter the one used by later
    // checks.
    TransportOptions transport = transport_;
    if (timeout) transport.timeout = timeout;
    // Callbacks left empty are fine, as http_get tests each one before calling it.
    BodyObserver observer{events.started, events.progress};
    auto response = http_get(url->text, transport, &observer);
    if (!response) return make_error("failed to download the update: " + response.error());
    if (response->status < 200 || response->status >= 300)
        return make_error("failed to download the update: the server answered with status " +
                          std::to_string(response->status));
    std::vector<std::uint8_t> bytes(response->body.begin(), response->body.end());
    response->body.clear();
    auto package = verify_package(std::move(bytes), update.signature, pubkey_);
    if (!package) return make_error(package.error());
    if (events.finished) events.finished();
    return package;
}

Result<CheckOutcome> check_for_update(const UpdaterSettings& settings, const std::string& current_version,
                                      const std::filesystem::path& endpoints_file,
                                      std::optional<std::chrono::milliseconds> timeout) {
    // The builder holds its own copy of the settings, so endpoints replaced below last for this
    // check only.
    UpdaterBuilder builder(settings, current_version);
    // The file is read anew at every check and never changes the settings.
    if (auto urls = read_endpoints_file(endpoints_file))
        if (auto st = builder.set_endpoints(std::move(*urls)); !st) return make_error(st.error());
    if (timeout) builder.set_timeout(*timeout);
    auto updater = builder.build();
    if (!updater) return make_error(updater.error());
    auto update = updater->check();
    if (!update) return make_error(update.error());
    return CheckOutcome{std::move(*updater), std::move(*update)};
}

}  // namespace mabrint::update
