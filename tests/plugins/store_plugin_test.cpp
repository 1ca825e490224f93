/*
 * Drives the key-value store by page calls and compares its replies with the JSON file on disk. A
 * load returns a resource id, the rid, which the later calls pass back to reach the store. Values
 * from the file lie over the defaults, and changes are written back at once unless autoSave is
 * off. The last test checks that bad paths, ids and arguments give exact errors and that a damaged
 * file keeps its content.
 */
#include "plugin_fixture.hpp"

using namespace mabrint;
using namespace mabrint::testing;
using nlohmann::json;
namespace fs = std::filesystem;

using StorePlugin = PluginApp;

namespace {
// Parsing throws on a missing or broken file, which fails the test using it.
json file_json(const fs::path& path) { return json::parse(read_text(path)); }
}  // namespace

TEST_F(StorePlugin, RoundTripThroughTheFile) {
    auto loaded = call("plugin:store|load", {{"path", "settings.json"}, {"options", {{"defaults", {{"theme", "dark"}}}}}});
    ASSERT_TRUE(loaded.ok) << loaded.value;
    // The rid goes into every following call unchanged, so it is kept as the JSON value that came
    // back.
    const json rid = loaded.value;
    ASSERT_TRUE(rid.is_number_integer());

    ASSERT_TRUE(call("plugin:store|set", {{"rid", rid}, {"key", "fontScale"}, {"value", 1.25}}).ok);
    // A stored null is a real entry: it is saved, counted and listed like the others.
    ASSERT_TRUE(call("plugin:store|set", {{"rid", rid}, {"key", "empty"}, {"value", nullptr}}).ok);
    const fs::path file = paths.app_data() / "settings.json";
    // Saved by itself after each change.
    EXPECT_EQ(file_json(file), json({{"theme", "dark"}, {"fontScale", 1.25}, {"empty", nullptr}}));

    // get answers with a pair, the value and whether the key exists. The flag is what tells a
    // stored null, [null, true], from a missing key, [null, false].
    EXPECT_EQ(call("plugin:store|get", {{"rid", rid}, {"key", "fontScale"}}).value, json::array({1.25, true}));
    EXPECT_EQ(call("plugin:store|get", {{"rid", rid}, {"key", "empty"}}).value, json::array({nullptr, true}));
    EXPECT_EQ(call("plugin:store|get", {{"rid", rid}, {"key", "nope"}}).value, json::array({nullptr, false}));
    EXPECT_EQ(call("plugin:store|has", {{"rid", rid}, {"key", "theme"}}).value, true);
    EXPECT_EQ(call("plugin:store|length", {{"rid", rid}}).value, 3);
    // Keys come back sorted and not in the order they were set. values and entries follow the same
    // order, so "empty" and null are both first.
    EXPECT_EQ(call("plugin:store|keys", {{"rid", rid}}).value, json({"empty", "fontScale", "theme"}));
    EXPECT_EQ(call("plugin:store|values", {{"rid", rid}}).value, json({nullptr, 1.25, "dark"}));
    // The expected list is parsed from text because nlohmann turns a braced list of string-first
    // pairs into an object.
    EXPECT_EQ(call("plugin:store|entries", {{"rid", rid}}).value,
              json::parse(R"([["empty",null],["fontScale",1.25],["theme","dark"]])"));

    EXPECT_EQ(call("plugin:store|delete", {{"rid", rid}, {"key", "empty"}}).value, true);
    // Deleting a missing key is no error; the reply just says that nothing was removed.
    EXPECT_EQ(call("plugin:store|delete", {{"rid", rid}, {"key", "empty"}}).value, false);
    EXPECT_FALSE(file_json(file).contains("empty"));

    // Another window loading the same path shares the store; get_store finds it.
    auto other = call("plugin:store|load", {{"path", "settings.json"}}, "login");
    ASSERT_TRUE(other.ok);
    // The second load gets its own rid, yet the next call reads the 1.25 that the first window
    // set.
    EXPECT_NE(other.value, rid);
    EXPECT_EQ(call("plugin:store|get", {{"rid", other.value}, {"key", "fontScale"}}, "login").value[0], 1.25);
    EXPECT_TRUE(call("plugin:store|get_store", {{"path", "settings.json"}}).value.is_number_integer());
    // get_store does not open anything: a path that was not loaded gives null.
    EXPECT_TRUE(call("plugin:store|get_store", {{"path", "other.json"}}).value.is_null());

    // reset restores the defaults, clear empties it.
    ASSERT_TRUE(call("plugin:store|reset", {{"rid", rid}}).ok);
    EXPECT_EQ(file_json(file), json({{"theme", "dark"}}));
    ASSERT_TRUE(call("plugin:store|clear", {{"rid", rid}}).ok);
    EXPECT_EQ(file_json(file), json::object());
}

TEST_F(StorePlugin, LoadAndReloadReadTheFileOverTheDefaults) {
    // The file has to exist before the load, or only the defaults would be found.
    write_text(paths.app_data() / "sub/state.json", R"({"a": 1, "b": [1, 2]})");
    // The defaults stand beside the path here, not inside "options" as in the first test; both
    // places are read.
    auto rid = call("plugin:store|load", {{"path", "sub/state.json"}, {"defaults", {{"a", 0}, {"c", true}}}}).value;
    // "a" is in both and the file's 1 beats the default 0, "b" comes from the file alone and "c"
    // from the defaults alone.
    EXPECT_EQ(call("plugin:store|entries", {{"rid", rid}}).value, json::parse(R"([["a",1],["b",[1,2]],["c",true]])"));

    write_text(paths.app_data() / "sub/state.json", R"({"b": "changed"})");
    ASSERT_TRUE(call("plugin:store|reload", {{"rid", rid}}).ok);
    // reload starts again from the defaults: "a" is gone from the file, so it falls back to 0 and
    // does not keep the earlier 1.
    EXPECT_EQ(call("plugin:store|entries", {{"rid", rid}}).value, json::parse(R"([["a",0],["b","changed"],["c",true]])"));
    // With ignoreDefaults the store holds just what the file has.
    ASSERT_TRUE(call("plugin:store|reload", {{"rid", rid}, {"ignoreDefaults", true}}).ok);
    EXPECT_EQ(call("plugin:store|entries", {{"rid", rid}}).value, json::parse(R"([["b","changed"]])"));
}

TEST_F(StorePlugin, WithoutAutoSaveOnlySaveWrites) {
    auto rid = call("plugin:store|load", {{"path", "manual.json"}, {"options", {{"autoSave", false}}}}).value;
    ASSERT_TRUE(call("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", "v"}}).ok);
    // The set succeeded, but the change is in memory only until save is called.
    EXPECT_FALSE(fs::exists(paths.app_data() / "manual.json"));
    ASSERT_TRUE(call("plugin:store|save", {{"rid", rid}}).ok);
    EXPECT_EQ(file_json(paths.app_data() / "manual.json"), json({{"k", "v"}}));
}

TEST_F(StorePlugin, BadInputIsRefusedAndLosesNothing) {
    const fs::path broken = paths.app_data() / "broken.json";
    write_text(broken, "{not json");
    auto r = call("plugin:store|load", {{"path", "broken.json"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "failed to deserialize store at path: " + broken.string() + ": not a JSON object");
    // The refused load must leave the damaged text as it was, so that a user can still repair it.
    EXPECT_EQ(read_text(broken), "{not json");

    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // "a/../../x.json" starts inside the folder but ends above it, and "." names the folder
    // itself, so both are refused. The set row names the missing key although no load in this test
    // succeeded, so the arguments are checked before the rid is looked up.
    for (const auto& c : std::vector<Case>{
             {"load", {{"path", "../escape.json"}}, "store path outside the application data directory: ../escape.json"},
             {"load", {{"path", "/etc/passwd"}}, "store path outside the application data directory: /etc/passwd"},
             {"load", {{"path", "a/../../x.json"}}, "store path outside the application data directory: a/../../x.json"},
             {"load", {{"path", "."}}, "store path outside the application data directory: ."},
             {"get", {{"rid", 999}, {"key", "k"}}, "resource id 999 is invalid"},
             {"set", {{"rid", 1}}, "invalid args `key` for command `plugin:store|set`: missing"},
             {"keys", json::object(), "invalid args `rid` for command `plugin:store|keys`: missing"},
         }) {
        auto res = call("plugin:store|" + c.command, c.args);
        EXPECT_FALSE(res.ok) << c.command;
        EXPECT_EQ(res.value, c.error);
    }
    // This is where ../escape.json would land, one level above the application data folder.
    EXPECT_FALSE(fs::exists(temp.path / "data/escape.json"));
}
