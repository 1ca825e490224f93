/*
 * Registers the commands that read files and report on the machine. Each body takes its arguments,
 * calls one host function and wraps the value as JSON. Synchronous entries do this inside the
 * dispatcher's handle call, while the executable digest and the process list are awaited from the
 * blocking pool.
 */
#include "commands/host_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "host/blocking_task.hpp"
#include "host/digest.hpp"
#include "host/files.hpp"
#include "host/host_info.hpp"
#include "host/identifiers.hpp"

namespace mabrint::commands {

namespace {

using nlohmann::json;

// Passes an error on as it is and converts a success to JSON, so a host function that returns a
// Result needs no check in its command.
template <class T>
Result<json> to_json(Result<T> result) {
    if (!result) return make_error(result.error());
    return json(std::move(*result));
}

}  // namespace

void register_host_commands(CommandTable& table) {
    table.add_sync("read_file_text", [](CallContext& call) -> Result<json> {
        const std::string path = call.args().text("path");
        return to_json(host::read_text_file(path));
    });
    table.add_sync("read_file", [](CallContext& call) -> Result<json> {
        const std::string path = call.args().text("path");
        return to_json(host::read_binary_file(path));
    });
    // The answer is a plain value, so this body has no error reply of its own; only a path that
    // Args refuses rejects the call.
    table.add_sync("file_exists", [](CallContext& call) -> Result<json> {
        const std::string path = call.args().text("path");
        return json(host::file_exists(path));
    });

    // Device identifiers never fail: every failure inside ends in "NA".
    table.add_sync("get_system_info", [](CallContext&) -> Result<json> { return json(host::system_info()); });
    table.add_sync("get_cpu_serial", [](CallContext&) -> Result<json> { return json(host::cpu_serial()); });
    table.add_sync("get_disk_serial", [](CallContext&) -> Result<json> { return json(host::disk_serial()); });
    table.add_sync("get_system_disk_serial",
                   [](CallContext&) -> Result<json> { return json(host::system_disk_serial()); });
    table.add_sync("get_system_info_disk", [](CallContext&) -> Result<json> { return json(host::system_disk_info()); });
    table.add_sync("get_mac_device_serial",
                   [](CallContext&) -> Result<json> { return json(host::mac_device_serial()); });

    table.add_sync("get_local_ip", [](CallContext& call) -> Result<json> {
        const std::string target = call.args().text("target");
        return to_json(host::local_ip_for_target(target));
    });
    // Unlike get_local_ip above, the host function's value is wrapped directly, with no error
    // branch in between.
    table.add_sync("get_mac_address", [](CallContext& call) -> Result<json> {
        const std::string ip = call.args().text("ip");
        return json(host::mac_address_for_ip(ip));
    });

    // Disk and /proc work goes to the blocking pool, never a runtime worker.
    table.add_async("get_exe_md5", [](CallContext& call) -> boost::asio::awaitable<Result<json>> {
        // The lambda captures nothing, so it can be passed as a temporary inside co_await. If it
        // ever needs a capture, name it first, as the store commands do with their work.
        co_return to_json(co_await host::run_blocking<std::string>(call.blocking_pool(),
                                                                   [] { return host::exe_md5_task(); }));
    });
    table.add_async("get_running_process_names", [](CallContext& call) -> boost::asio::awaitable<Result<json>> {
        co_return to_json(co_await host::run_blocking<std::vector<std::string>>(
            call.blocking_pool(), [] { return host::list_process_names(); }));
    });
}

}  // namespace mabrint::commands
