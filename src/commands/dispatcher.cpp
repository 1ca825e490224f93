/*
 * Looks up each call, runs its body and turns the outcome into one resolve or reject. Synchronous
 * bodies finish inside handle; asynchronous ones are spawned as coroutines and answer after handle
 * has returned.
 */
#include "commands/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace mabrint::commands {

namespace {

void answer(const desktop::Responder& responder, Result<nlohmann::json>&& result) {
    if (result.ok())
        responder.resolve(std::move(result).value());
    else
        responder.reject(result.error());
}

// Parameters are taken by value so the coroutine frame owns them: the body holds a reference to
// the context across its waits, long after handle has returned.
boost::asio::awaitable<void> run_async(CommandTable::Entry entry, std::shared_ptr<CallContext> context,
                                       desktop::Responder responder) {
    try {
        answer(responder, co_await entry.async_body(*context));
    } catch (const CommandFailure& failure) {
        // CommandFailure does not derive from std::exception, so it needs its own handler.
        responder.reject(failure.text);
    } catch (const std::exception& e) {
        responder.reject(e.what());
    }
}

}  // namespace

Dispatcher::Dispatcher(desktop::App& app, std::shared_ptr<const CommandTable> table)
    : app_(app), table_(std::move(table)), in_order_(boost::asio::make_strand(app.runtime().executor())) {}

bool Dispatcher::handle(desktop::Invoke& call) {
    const CommandTable::Entry* entry = table_->find(call.command);
    // The responder is left untouched, so the caller can still answer. A known name returns true
    // even when its body fails.
    if (!entry) return false;
    auto context = std::make_shared<CallContext>(app_, call.window_label, Args(call.command, call.args));
    if (!entry->async) {
        try {
            answer(call.responder, entry->sync_body(*context));
        } catch (const CommandFailure& failure) {
            call.responder.reject(failure.text);
        } catch (const std::exception& e) {
            call.responder.reject(e.what());
        }
        return true;
    }
    // Calls arrive here in the page's order; a strand starts them in it.
    if (entry->in_order) {
        // With two saves A and B, B's body starts only once A's has reached its first wait or
        // ended.
        boost::asio::co_spawn(in_order_, run_async(*entry, std::move(context), call.responder), boost::asio::detached);
    } else {
        boost::asio::co_spawn(app_.runtime().executor(), run_async(*entry, std::move(context), call.responder),
                              boost::asio::detached);
    }
    return true;
}

}  // namespace mabrint::commands
