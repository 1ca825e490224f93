/*
 * Drives the file commands the way a page does, by sending plugin:fs messages to a running app and
 * checking the replies. A path is either absolute or relative to a base folder named in the
 * options, and it must lie in the app's FsScope before the command touches the disk. Besides the
 * replies, many checks look at the disk directly, so that a write and a read with the same mistake
 * cannot hide each other. Most tests use call, which sends and waits; the ordering test splits
 * this into send and reply.
 */
#include "plugin_fixture.hpp"

using namespace mabrint;
using namespace mabrint::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// The baseDir value that makes a relative path resolve below paths.app_data().
constexpr int kAppData = 14;
json in_app_data(const std::string& path, json options = json::object()) {
    // The options are a copy, so this changes nothing for the caller, and it replaces any baseDir
    // already given.
    options["baseDir"] = kAppData;
    return {{"path", path}, {"options", options}};
}
}  // namespace

using FsPlugin = PluginApp;

TEST_F(FsPlugin, PageLogWritesAppendInCallOrder) {
    // With recursive set, the missing parent folders are made along with the dated one.
    auto made = call("plugin:fs|mkdir", in_app_data("log/20240102", {{"recursive", true}}));
    ASSERT_TRUE(made.ok) << made.value;
    // The page starts its log writes without waiting for them; they must land in order.
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 40; ++i) {
        // Every write asks to append, including the first, which therefore has to create the file.
        json args = in_app_data("log/20240102/request.log", {{"append", true}});
        args["data"] = "[09:00:" + std::to_string(i) + "] 03 | Data: {}\n";
        ids.push_back(send("plugin:fs|write_text_file", args));
    }
    // Replies are collected only after all 40 messages are sent. Waiting inside the loop above
    // would leave one write pending at a time and prove nothing about order.
    for (auto id : ids) ASSERT_TRUE(reply(id).ok);
    auto read = call("plugin:fs|read_text_file", in_app_data("log/20240102/request.log"));
    ASSERT_TRUE(read.ok) << read.value;
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "[09:00:" + std::to_string(i) + "] 03 | Data: {}\n";
    EXPECT_EQ(read.value, expected);
    EXPECT_EQ(read_text(paths.app_data() / "log/20240102/request.log"), expected);
}

TEST_F(FsPlugin, WritingWithoutAppendReplacesAndCreateNewRefusesAnExistingFile) {
    const std::string file = (paths.app_data() / "export.csv").string();
    ASSERT_TRUE(call("plugin:fs|mkdir", {{"path", paths.app_data().string()}, {"options", {{"recursive", true}}}}).ok);
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows: joined together, the "a" would become part of \xBF.
    ASSERT_TRUE(call("plugin:fs|write_text_file", {{"path", file}, {"data", "\xEF\xBB\xBF" "a,b\n1,2"}}).ok);
    // The new text is shorter than the old on purpose, 5 bytes against 10. If the file were not
    // cut first, the tail of the old text would remain.
    ASSERT_TRUE(call("plugin:fs|write_text_file", {{"path", file}, {"data", "short"}}).ok);
    EXPECT_EQ(read_text(file), "short");
    // createNew must fail on the existing file and, as the last check shows, leave its content
    // alone.
    auto again = call("plugin:fs|write_text_file", {{"path", file}, {"data", "x"}, {"options", {{"createNew", true}}}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "failed to open file at path: " + file + ": File exists");
    EXPECT_EQ(read_text(file), "short");
}

TEST_F(FsPlugin, BinaryFilesRoundTrip) {
    fs::create_directories(paths.app_data());
    // The zeros would expose code that treats the content as a C string, and 128 and 255 code that
    // treats it as signed or as UTF-8 text.
    json bytes = json::array({0, 1, 127, 128, 255, 0});
    json args = in_app_data("book.xlsx");
    args["data"] = bytes;
    ASSERT_TRUE(call("plugin:fs|write_file", args).ok);
    auto read = call("plugin:fs|read_file", in_app_data("book.xlsx"));
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.value, bytes);
    // The length is given because the content starts with a zero byte; without it the expected
    // string would be empty.
    EXPECT_EQ(read_text(paths.app_data() / "book.xlsx"), std::string("\x00\x01\x7f\x80\xff\x00", 6));

    // 256 and, further down, -1 lie just outside the range of a byte. A valid 1 comes before each,
    // so a command that wrote while still checking would already have damaged the file.
    args["data"] = json::array({1, 256});
    auto bad = call("plugin:fs|write_file", args);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "invalid args `data` for command `plugin:fs|write_file`: expected an array of bytes");
    args["data"] = json::array({1, -1});
    EXPECT_FALSE(call("plugin:fs|write_file", args).ok);
    EXPECT_EQ(read_text(paths.app_data() / "book.xlsx").size(), 6u);  // a refused write changes nothing
}

TEST_F(FsPlugin, FoldersListingMetadataAndRemoval) {
    write_text(paths.app_data() / "log/20240101/startup.log", "line\n");
    write_text(paths.app_data() / "log/20240101/websocket.log", "ws\n");
    write_text(paths.app_data() / "log/readme", "x");

    auto exists = call("plugin:fs|exists", in_app_data("log/20240101/startup.log"));
    EXPECT_EQ(exists.value, true);
    // A missing path inside the scope is a successful call with the value false, whereas a path
    // outside the scope makes exists fail.
    EXPECT_EQ(call("plugin:fs|exists", in_app_data("log/19990101")).value, false);

    auto list = call("plugin:fs|read_dir", in_app_data("log"));
    ASSERT_TRUE(list.ok) << list.value;
    // Entries are looked up by name because the order of a directory listing is not fixed. The
    // count of two also shows that the listing stays on one level: the two files inside 20240101
    // are not in it.
    std::map<std::string, json> entries;
    for (const auto& e : list.value) entries[e["name"].get<std::string>()] = e;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["20240101"]["isDirectory"], true);
    EXPECT_EQ(entries["20240101"]["isFile"], false);
    EXPECT_EQ(entries["readme"]["isFile"], true);

    auto stat = call("plugin:fs|stat", in_app_data("log/20240101/startup.log"));
    ASSERT_TRUE(stat.ok);
    EXPECT_EQ(stat.value["isFile"], true);
    // "line\n" is five bytes, counting the newline.
    EXPECT_EQ(stat.value["size"], 5);
    EXPECT_TRUE(stat.value["mtime"].is_number_integer());

    // A dated folder with files goes only when asked to go recursively.
    auto refused = call("plugin:fs|remove", in_app_data("log/20240101"));
    EXPECT_FALSE(refused.ok);
    // Searching backwards from position 0 tests whether the text starts with this prefix. The
    // system's reason after it is left open, as its wording can differ between platforms.
    EXPECT_EQ(refused.value.get<std::string>().rfind("failed to remove path: " + (paths.app_data() / "log/20240101").string() + ": ", 0), 0u);
    EXPECT_TRUE(fs::exists(paths.app_data() / "log/20240101/startup.log"));
    EXPECT_TRUE(call("plugin:fs|remove", in_app_data("log/20240101", {{"recursive", true}})).ok);
    EXPECT_FALSE(fs::exists(paths.app_data() / "log/20240101"));
    EXPECT_TRUE(call("plugin:fs|remove", in_app_data("log/readme")).ok);
    EXPECT_FALSE(fs::exists(paths.app_data() / "log/readme"));

    auto missing = call("plugin:fs|read_text_file", in_app_data("log/none.log"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "failed to open file at path: " + (paths.app_data() / "log/none.log").string() +
                                 ": No such file or directory");
}

TEST_F(FsPlugin, PathsOutsideTheScopeAreRefusedUntilADialogGrantsThem) {
    const fs::path desktop = paths.home / "Desktop/orders.csv";
    write_text(desktop, "证券代码,方向\n000001,1\n");
    // As text this begins with the app data folder, but it climbs two levels out of it, so the
    // scope has to resolve ".." before matching.
    const std::string escape = (paths.app_data() / "../../home/Desktop/orders.csv").string();

    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // Each message repeats the path as the page sent it, with ".." left in. The bare "orders.csv"
    // comes without a baseDir, so it has no folder to belong to and is refused as well.
    for (const auto& c : std::vector<Case>{
             {"read_text_file", {{"path", desktop.string()}}, "forbidden path: " + desktop.string()},
             {"read_text_file", {{"path", escape}}, "forbidden path: " + escape},
             {"write_text_file", {{"path", desktop.string()}, {"data", "x"}}, "forbidden path: " + desktop.string()},
             {"exists", {{"path", "/etc/passwd"}}, "forbidden path: /etc/passwd"},
             {"remove", {{"path", paths.home.string()}, {"options", {{"recursive", true}}}},
              "forbidden path: " + paths.home.string()},
             {"read_text_file", {{"path", "orders.csv"}}, "forbidden path: orders.csv"},
         }) {
        auto r = call("plugin:fs|" + c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.value, c.error);
    }
    // The error replies alone would not prove that nothing happened, so the file and the home
    // folder are checked after the refused write and the refused recursive removal.
    EXPECT_EQ(read_text(desktop), "证券代码,方向\n000001,1\n");
    EXPECT_TRUE(fs::exists(paths.home));

    // Grants on the app's own scope object, which the commands consult on each call, so the next
    // read succeeds without a restart.
    app->states().get<desktop::plugins::FsScope>()->grant_file(desktop);
    auto granted = call("plugin:fs|read_text_file", {{"path", desktop.string()}});
    ASSERT_TRUE(granted.ok) << granted.value;
    EXPECT_EQ(granted.value, "证券代码,方向\n000001,1\n");
    // The grant is for that file only.
    EXPECT_FALSE(call("plugin:fs|read_text_file", {{"path", (paths.home / "Desktop/other.csv").string()}}).ok);
}

TEST_F(FsPlugin, MalformedArgumentsGetClearErrors) {
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // Several rows use the path "a", which is outside the scope, yet expect an argument error:
    // arguments are checked before the scope. Values are not converted either, so 14.5 is not
    // rounded to a base folder and "yes" does not count as true.
    for (const auto& c : std::vector<Case>{
             {"read_text_file", json::object(), "invalid args `path` for command `plugin:fs|read_text_file`: missing"},
             {"read_text_file", {{"path", 5}}, "invalid args `path` for command `plugin:fs|read_text_file`: expected a string"},
             {"read_text_file", {{"path", "a"}, {"options", "x"}},
              "invalid args `options` for command `plugin:fs|read_text_file`: expected an object"},
             {"read_text_file", {{"path", "a"}, {"options", {{"baseDir", 14.5}}}},
              "invalid args `baseDir` for command `plugin:fs|read_text_file`: expected an integer"},
             {"write_text_file", in_app_data("x.log"), "invalid args `data` for command `plugin:fs|write_text_file`: missing"},
             {"mkdir", in_app_data("d", {{"recursive", "yes"}}),
              "invalid args `recursive` for command `plugin:fs|mkdir`: expected a boolean"},
         }) {
        auto r = call("plugin:fs|" + c.command, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.error);
    }
    // The message is built by hand because its args are the number 1 instead of an object. It
    // takes its id from the fixture's counter, so the reply cannot be mixed up with another
    // call's, and the lambda hands that id to reply.
    auto no_object = reply([&] {
        const auto id = next_id++;
        host->page_message("main", json{{"kind", "invoke"}, {"id", id}, {"cmd", "plugin:fs|exists"}, {"args", 1}}.dump());
        return id;
    }());
    EXPECT_FALSE(no_object.ok);
}
