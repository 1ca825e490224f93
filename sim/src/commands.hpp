#pragma once
// The trading-server commands, one small handler each. A handler reads the
// request's data, may change the world and answers with the reply's data or
// an error text; pushes it queues go out after the reply, in order.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "world.hpp"

namespace mabrint::sim {

struct CommandContext {
    World& world;
    SessionState& session;
    const nlohmann::json& data;
    std::int64_t now;  // UNIX seconds
    std::vector<Push> to_account;  // to every connection of the account on this cluster
    std::vector<Push> to_session;  // to this connection only

    int cluster() const { return session.cluster; }
    // The logged-in account's book on this cluster; only for login-only commands.
    Book& book() { return world.book(*session.account, session.cluster); }
};

struct Command {
    bool needs_login = true;
    std::function<Result<nlohmann::json>(CommandContext&)> run;
};

using CommandTable = std::map<std::string, Command>;

struct AccountPushes {
    const AccountSpec* account;
    int cluster;
    std::vector<Push> pushes;
};

// Moves every working parent order on by `real_seconds` of its clock's
// speed; what that changed, per account and cluster.
std::vector<AccountPushes> advance_algos(World& world, double real_seconds, std::int64_t now);

// The table of every command the simulator answers, by wire code.
CommandTable make_command_table();

// Checks that a login-only request may run: logged in, and carrying the
// session that the login handed out. Answers the error text otherwise.
Status check_session(const SessionState& session, const nlohmann::json& data);

}  // namespace mabrint::sim
