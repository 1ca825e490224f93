/*
 * Covers the parts of the dialog plugin that need no window: reading the arguments of a call into
 * a request, choosing where a file chooser starts, turning picked paths into an answer, and
 * replaying scripted answers. Picking has a side effect, since answer_picked also widens the
 * FsScope it is given, so the order of the checks around it matters. The scripted answers keep
 * their state in files next to each other, and each call depends on what earlier calls took.
 */
#include "desktop/plugins/dialog_request.hpp"

#include "plugin_fixture.hpp"

using namespace mabrint;
using namespace mabrint::testing;
using namespace mabrint::desktop::plugins;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Builds the call record directly, so the readers can be tested without a running app.
desktop::Invoke invoke(const std::string& command, json args) {
    return desktop::Invoke{"login", command, std::make_shared<const json>(std::move(args)), {}};
}
}  // namespace

TEST(DialogRequest, MessageButtonsFollowTheCallOrTheDefaults) {
    using T = MessageRequest::Type;
    struct Case {
        T type;
        json args;
        // An empty reject label stands for a message with a single button.
        std::string accept, reject;
        MessageRequest::Kind kind;
    };
    // An Ask takes its labels from the yes/no names or from the ok/cancel names, and the kind may
    // come under "kind" or "type_". Whatever is left out falls back to the defaults of the type,
    // such as "Yes" and "No" for Ask, and to Info.
    for (const auto& c : std::vector<Case>{
             {T::Message, {{"message", "m"}}, "Ok", "", MessageRequest::Kind::Info},
             {T::Message, {{"message", "m"}, {"okButtonLabel", "知道了"}, {"kind", "error"}}, "知道了", "",
              MessageRequest::Kind::Error},
             {T::Ask, {{"message", "m"}}, "Yes", "No", MessageRequest::Kind::Info},
             {T::Ask, {{"message", "m"}, {"yesButtonLabel", "立即更新"}, {"noButtonLabel", "稍后"}}, "立即更新", "稍后",
              MessageRequest::Kind::Info},
             {T::Ask, {{"message", "m"}, {"okButtonLabel", "是"}, {"cancelButtonLabel", "否"}, {"type_", "warning"}},
              "是", "否", MessageRequest::Kind::Warning},
             {T::Confirm, {{"message", "m"}, {"title", "t"}}, "Ok", "Cancel", MessageRequest::Kind::Info},
         }) {
        auto call = invoke("plugin:dialog|x", c.args);
        auto r = read_message_request(call, c.type);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->accept_label, c.accept) << c.args.dump();
        EXPECT_EQ(r->reject_label, c.reject);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->message, "m");
    }
    auto no_message = invoke("plugin:dialog|message", {{"title", "t"}});
    EXPECT_EQ(read_message_request(no_message, T::Message).error(),
              "invalid args `message` for command `plugin:dialog|message`: missing");
    // An unknown kind is an error; it does not fall back to Info as a missing one does.
    auto bad_kind = invoke("plugin:dialog|message", {{"message", "m"}, {"kind", "fatal"}});
    EXPECT_FALSE(read_message_request(bad_kind, T::Message));
}

TEST(DialogRequest, FileOptionsAndFilters) {
    // The braces around filters matter: the innermost pairs form one object with name and
    // extensions, and the level around it makes a list holding that object.
    auto call = invoke("plugin:dialog|open",
                       {{"options",
                         {{"multiple", false},
                          {"filters", {{{"name", "csv,xlsx,xls"}, {"extensions", {"csv", "xlsx", "xls"}}}}},
                          {"defaultPath", "/home/u/Desktop"}}}});
    auto r = read_file_request(call, false);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->filters.size(), 1u);
    EXPECT_EQ(r->filters[0].name, "csv,xlsx,xls");
    EXPECT_EQ(r->filters[0].extensions, (std::vector<std::string>{"csv", "xlsx", "xls"}));
    EXPECT_EQ(r->default_path, "/home/u/Desktop");

    // The entry has a name but no extensions, and that one incomplete entry makes the whole
    // request fail.
    auto bad = invoke("plugin:dialog|save", {{"options", {{"filters", {{{"name", "x"}}}}}}});
    EXPECT_EQ(read_file_request(bad, true).error(),
              "invalid args `filters` for command `plugin:dialog|save`: expected a list of {name, extensions}");
    // A call without options is valid, as every option may be left out.
    auto empty = invoke("plugin:dialog|open", json::object());
    EXPECT_TRUE(read_file_request(empty, false));

    // Each letter becomes a pair of both cases, so a case-sensitive glob also finds "A.CSV".
    // Digits stay as they are, and "*" gets no "*." in front, so it also matches names without a
    // dot.
    EXPECT_EQ(extension_pattern("csv"), "*.[cC][sS][vV]");
    EXPECT_EQ(extension_pattern("7z"), "*.7[zZ]");
    EXPECT_EQ(extension_pattern("*"), "*");
}

TEST(DialogRequest, TheChooserStartsInAnExistingFolderElseInHome) {
    TempDir tmp;
    const auto home = tmp.path / "home";
    const auto exports = home / "exports";
    fs::create_directories(exports);
    const auto missing = home / "Desktop";  // a fresh account has none
    struct Case {
        std::optional<std::string> default_path;
        std::optional<fs::path> folder;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {(exports / "持仓20261216.csv").string(), exports, "持仓20261216.csv"},
        {exports.string(), exports, std::nullopt},
        {(missing / "持仓20261216.csv").string(), home, "持仓20261216.csv"},
        {std::string("持仓20261216.csv"), home, "持仓20261216.csv"},
        {std::nullopt, home, std::nullopt},
    };
    // An existing folder is used as the start and yields no name. Otherwise the last part becomes
    // the suggested name and its parent the folder, if that parent exists. With Desktop missing,
    // only the folder falls back to home and the file name is kept; a bare file name has no folder
    // and starts in home too.
    for (const auto& c : cases) {
        const auto start = chooser_start(c.default_path, home);
        EXPECT_EQ(start.folder, c.folder) << c.default_path.value_or("(none)");
        EXPECT_EQ(start.name, c.name) << c.default_path.value_or("(none)");
    }
    // Without a home folder the dialog keeps its own default.
    EXPECT_EQ(chooser_start((missing / "a.csv").string(), tmp.path / "nobody").folder, std::nullopt);
}

TEST(DialogRequest, PickedPathsAreAnsweredAndJoinTheScope) {
    const auto paths = temp_paths("/t");
    // The test creates none of the files below, so grants have to work on paths alone, as they
    // must for a save target that does not exist yet.
    FsScope scope({"$APPDATA/**"}, paths);
    FileRequest open;
    // An empty selection is answered with null, which the page can tell from a path.
    EXPECT_TRUE(answer_picked(open, {}, scope).is_null());
    EXPECT_EQ(answer_picked(open, {"/home/u/a.csv"}, scope), "/home/u/a.csv");
    EXPECT_TRUE(scope.allows("/home/u/a.csv"));
    EXPECT_FALSE(scope.allows("/home/u/b.csv"));

    FileRequest many;
    many.multiple = true;
    // With multiple set the answer is a list even for a single path. The same file was refused
    // just above, so the check after this line proves that picking it made the grant.
    EXPECT_EQ(answer_picked(many, {"/home/u/b.csv"}, scope), json({"/home/u/b.csv"}));
    EXPECT_TRUE(scope.allows("/home/u/b.csv"));

    FileRequest folder;
    folder.directory = true;
    // A picked folder opens its direct children only: exports/list.xlsx is allowed,
    // exports/deeper/list.xlsx is not.
    EXPECT_EQ(answer_picked(folder, {"/home/u/exports"}, scope), "/home/u/exports");
    EXPECT_TRUE(scope.allows("/home/u/exports/list.xlsx"));
    EXPECT_FALSE(scope.allows("/home/u/exports/deeper/list.xlsx"));

    FileRequest save;
    save.save = true;
    // A relative path cannot be answered; the page gets null, just as when nothing was picked.
    EXPECT_EQ(answer_picked(save, {"relative.csv"}, scope), nullptr);
}

TEST(DialogScript, AnswersAreTakenInOrderAndTheQuestionsRecorded) {
    TempDir temp;
    const fs::path script = temp.path / "dialogs.json";
    write_text(script, R"([{"command": "ask", "result": true}, {"command": "open", "result": "/x/a.csv"}])");

    auto first = take_scripted_answer(script, "ask", {{"message", "更新？"}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, true);
    // The next entry is for open, so this call fails but must not use the entry up: the following
    // call still receives "/x/a.csv".
    auto wrong = take_scripted_answer(script, "save", json::object());
    EXPECT_EQ(wrong.error(), "the next scripted dialog answer is not for save");
    auto second = take_scripted_answer(script, "open", json::object());
    EXPECT_EQ(*second, "/x/a.csv");
    EXPECT_EQ(take_scripted_answer(script, "open", json::object()).error(), "no scripted dialog answer left for open");

    // The questions are written beside the script, one JSON object per line, so they can be parsed
    // line by line.
    std::istringstream asked(read_text(script.string() + ".asked"));
    std::string line;
    std::vector<json> lines;
    while (std::getline(asked, line)) lines.push_back(json::parse(line));
    // Four calls leave four lines although two of them failed, so a question is recorded even when
    // no answer fits it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], json({{"command", "ask"}, {"args", {{"message", "更新？"}}}}));
    EXPECT_EQ(lines[1]["command"], "save");
}
