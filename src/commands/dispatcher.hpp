#pragma once
// Routes the page's calls of the program's own commands: exact name match,
// synchronous bodies on the main thread, asynchronous ones on the runtime,
// every call answered once.
#include <memory>

#include <boost/asio/strand.hpp>

#include "commands/command_table.hpp"
#include "desktop/app.hpp"

namespace mabrint::commands {

class Dispatcher {
public:
    Dispatcher(desktop::App& app, std::shared_ptr<const CommandTable> table);
    // The app's invoke handler: false for an unknown name.
    bool handle(desktop::Invoke& call);

private:
    desktop::App& app_;
    std::shared_ptr<const CommandTable> table_;
    boost::asio::strand<boost::asio::any_io_executor> in_order_;
};

// Every command of the program, in one table.
std::shared_ptr<CommandTable> build_command_table();

}  // namespace mabrint::commands
