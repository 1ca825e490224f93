/*
 * Registers the two commands that turn text into a sealed token and back through the managed
 * SecretBox. Each reads its argument before asking for the box, so a bad argument is reported
 * first. Neither body waits, so the work runs in one go on a runtime worker.
 */
#include "commands/secret_commands.hpp"

#include "store/secret_box.hpp"

namespace mabrint::commands {

void register_secret_commands(CommandTable& table) {
    table.add_async("secret_seal", [](CallContext& c) -> boost::asio::awaitable<Result<nlohmann::json>> {
        auto plain = c.args().text("plain");
        auto box = c.state<store::SecretBox>("secrets");
        auto sealed = box->seal(plain);
        if (!sealed) co_return make_error(sealed.error());
        co_return nlohmann::json(*sealed);
    });
    table.add_async("secret_open", [](CallContext& c) -> boost::asio::awaitable<Result<nlohmann::json>> {
        auto sealed = c.args().text("sealed");
        auto box = c.state<store::SecretBox>("secrets");
        auto plain = box->open(sealed);
        if (!plain) co_return make_error(plain.error());
        co_return nlohmann::json(*plain);
    });
}

}  // namespace mabrint::commands
