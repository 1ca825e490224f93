// Events through the bridge into a real page: a burst of pushes emitted at
// once (20,000 by default), timed until the page's handler has the last one.
// Ours, the program's bridge (a run of events as script calls the engine
// reads as JSON, `window.__mabrint__._events([...]);`), beside the same run
// as one ASCII JSON text read with JSON.parse: handed to the page as a string
// value (as long answers naming "proto" go), or in a string literal of a
// script; and as script calls with the payloads in ASCII. Those are paced as
// the bridge does (slices of 256, two out at a time). The forms take turns,
// round by round.
// Per round: the time until handled, the page's time from its first event to
// its last, its longest task (the longest gap of a timer loop), and the CPU
// time of the UI and the web process's main threads. Needs a display:
//   xvfb-run -a build-test/tests/bench/bridge/bench_bridge
// BENCH_BRIDGE_EVENTS=N, BENCH_BRIDGE_ROUNDS=N (each form).
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "desktop/app.hpp"
#include "desktop/bridge.hpp"
#include "desktop/gtk/gtk_window_host.hpp"

using namespace mabrint::desktop;

namespace {

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
var n = 0, first = 0, last = 0, longest = 0, tick = 0, running = false;
function loop() {
  var now = performance.now();
  if (running && tick) longest = Math.max(longest, now - tick);
  tick = now;
  setTimeout(loop, 0);
}
loop();
window.__mabrint__.listen('bench', function (e) {
  var p = e.payload;
  if (p.last) {
    running = false;
    window.__mabrint__.invoke('bench-done', { n: n, page: last - first, longest: longest });
    n = 0;
    return;
  }
  last = performance.now();
  if (n === 0) { first = last; longest = 0; tick = last; running = true; }
  if (p.data.qty > 0) n++;
});
window.__mabrint__.invoke('bench-ready', {});
</script></body></html>)HTML";

nlohmann::json push(int i) {
    return {{"cmd", "order"},
            {"cluster", 1},
            {"data",
             {{"orderId", 100000000 + i},
              {"account", "3100012345"},
              {"stockCode", "600000"},
              {"stockName", "浦发银行"},
              {"market", "SH"},
              {"side", i % 2 ? "买入" : "卖出"},
              {"status", "已成交"},
              {"price", 10.25 + (i % 100) / 100.0},
              {"qty", 100 + i % 7 * 100},
              {"filledQty", 100},
              {"amount", 1025.0},
              {"time", "09:30:00"},
              {"date", "20261216"},
              {"remark", "bench"},
              {"seq", i}}}};
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fields of /proc/<pid>/stat after the command's closing parenthesis.
std::vector<std::string> stat_fields(const std::string& path) {
    const std::string text = read_text(path);
    const auto close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream in(text.substr(close + 2));
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// The web process started for our page: a WebKitWebProcess below us.
int find_web_process() {
    const int self = getpid();
    DIR* dir = opendir("/proc");
    if (!dir) return 0;
    int found = 0;
    while (auto* entry = readdir(dir)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        if (read_text("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
        for (int at = pid, hops = 0; at > 1 && hops < 6; ++hops) {
            const auto fields = stat_fields("/proc/" + std::to_string(at) + "/stat");
            if (fields.size() < 2) break;
            at = std::atoi(fields[1].c_str());
            if (at == self) found = pid;
        }
    }
    closedir(dir);
    return found;
}

double process_main_thread_cpu_ms(int pid) {
    if (pid <= 0) return 0;
    const auto fields = stat_fields("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    if (fields.size() < 13) return 0;
    const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Round {
    double total = 0, page = 0, longest = 0, ui_cpu = 0, web_cpu = 0;
};

// The same events written by hand as one ASCII JSON text per slice, paced as
// the bridge does: handed over as a string value, in a string literal, or as
// the argument of script calls (ours with ASCII payloads).
enum class Hand { value, literal, ascii_calls };
class HandForm {
public:
    HandForm(WindowHost& host, std::string label, Hand kind) : host_(host), label_(std::move(label)), kind_(kind) {}
    void emit(const nlohmann::json& payload) {
        queue_.push_back(payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        if (!posted_) {
            posted_ = true;
            host_.post([this] { flush(); });
        }
    }

private:
    void flush() {
        constexpr std::size_t kSlice = 256;
        while (out_ < 2) {
            if (queue_.empty()) {
                posted_ = false;
                return;
            }
            std::string text = "[";
            for (std::size_t i = 0; i < kSlice && !queue_.empty(); ++i) {
                if (i) text += ',';
                text += "[\"bench\",";
                text += queue_.front();
                text += ']';
                queue_.pop_front();
            }
            text += ']';
            ++out_;
            auto done = [this] {
                --out_;
                flush();
            };
            if (kind_ == Hand::value)
                host_.eval_with_text(label_, "window.__mabrint__._events(JSON.parse(text));", std::move(text), done);
            else if (kind_ == Hand::literal)
                host_.eval_script(label_, "window.__mabrint__._events(JSON.parse(" + nlohmann::json(text).dump() + "));",
                                  done);
            else
                host_.eval_script(label_, "window.__mabrint__._events(" + text + ");", done);
        }
    }
    WindowHost& host_;
    std::string label_;
    Hand kind_;
    std::deque<std::string> queue_;
    bool posted_ = false;
    int out_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_bridge: no display (run it under xvfb-run)\n");
        return 1;
    }
    const int count = std::getenv("BENCH_BRIDGE_EVENTS") ? std::atoi(std::getenv("BENCH_BRIDGE_EVENTS")) : 20000;
    const int rounds = std::getenv("BENCH_BRIDGE_ROUNDS") ? std::atoi(std::getenv("BENCH_BRIDGE_ROUNDS")) : 6;

    GtkHostOptions options;
    options.serve = [](const std::string&) { return SchemeResponse{200, "text/html", kPage, {}}; };
    options.init_script = [](const std::string& label) { return bridge::init_script(label); };
    auto caps = Capabilities::from_json(nlohmann::json::parse(R"({"grants": []})"));
    if (!caps) return 1;
    App app(std::make_unique<GtkWindowHost>(std::move(options)), std::make_shared<Runtime>(1, 1), std::move(*caps));
    const std::string label = "bench";
    HandForm value_form(app.host(), label, Hand::value);
    HandForm literal_form(app.host(), label, Hand::literal);
    HandForm ascii_form(app.host(), label, Hand::ascii_calls);
    constexpr int kForms = 4;  // ours, the text as a value, the text in a literal, ours in ASCII
    const char* names[kForms] = {"ours", "text", "literal", "ascii"};

    // Round 0 of each form warms the page up and is not counted; the forms
    // take turns.
    const int total_rounds = kForms * (rounds + 1);
    int round = 0;
    int web_pid = 0;
    std::vector<Round> results[kForms];
    std::chrono::steady_clock::time_point started;
    double ui_cpu0 = 0, web_cpu0 = 0;

    auto emit = [&](int form, const nlohmann::json& payload) {
        if (form == 0)
            app.emit("bench", payload);
        else if (form == 1)
            value_form.emit(payload);
        else if (form == 2)
            literal_form.emit(payload);
        else
            ascii_form.emit(payload);
    };
    auto start_round = [&] {
        if (!web_pid) web_pid = find_web_process();
        started = std::chrono::steady_clock::now();
        ui_cpu0 = thread_cpu_ms();
        web_cpu0 = process_main_thread_cpu_ms(web_pid);
        const int form = round % kForms;
        for (int i = 0; i < count; ++i) emit(form, push(i));
        emit(form, {{"last", true}});
    };

    app.set_invoke_handler([&](Invoke& call) {
        if (call.command == "bench-ready") {
            call.responder.resolve(nullptr);
            start_round();
            return true;
        }
        if (call.command != "bench-done") return false;
        call.responder.resolve(nullptr);
        Round r;
        r.total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        r.ui_cpu = thread_cpu_ms() - ui_cpu0;
        r.web_cpu = process_main_thread_cpu_ms(web_pid) - web_cpu0;
        const auto& args = *call.args;
        r.page = args.value("page", 0.0);
        r.longest = args.value("longest", 0.0);
        const int form = round % kForms;
        if (args.value("n", 0) != count) {
            std::fprintf(stderr, "bench_bridge: the page had %d events of %d\n", args.value("n", 0), count);
            app.host().exit(1);
            return true;
        }
        if (round >= kForms) {
            results[form].push_back(r);
            std::printf("round %d %-7s until handled %7.1f ms, in the page %7.1f ms, longest task %6.1f ms, "
                        "UI thread %6.1f ms, page's thread %6.1f ms\n",
                        round / kForms, names[form], r.total, r.page, r.longest, r.ui_cpu, r.web_cpu);
            std::fflush(stdout);
        }
        if (++round == total_rounds) {
            std::vector<double> totals[kForms];
            for (int f = 0; f < kForms; ++f) {
                auto pick = [&](double Round::*field) {
                    std::vector<double> v;
                    for (const auto& x : results[f]) v.push_back(x.*field);
                    return median(v);
                };
                std::printf("median %-7s until handled %7.1f ms, in the page %7.1f ms, longest task %6.1f ms, "
                            "UI thread %6.1f ms, page's thread %6.1f ms\n",
                            names[f], pick(&Round::total), pick(&Round::page), pick(&Round::longest),
                            pick(&Round::ui_cpu), pick(&Round::web_cpu));
                for (const auto& x : results[f]) totals[f].push_back(x.total);
            }
            std::printf("%d events until handled: ours (script calls) %.1f ms, one JSON text per run %.1f ms, ratio %.2f\n",
                        count, median(totals[0]), median(totals[1]), median(totals[0]) / median(totals[1]));
            std::fflush(stdout);
            app.host().exit(0);
            return true;
        }
        // The next round once this answer is out and the page is idle again.
        app.host().post([&] { start_round(); });
        return true;
    });

    return app.host().run([&] {
        WindowSpec spec;
        spec.label = label;
        spec.url = "index.html";
        spec.visible = true;
        if (auto st = app.host().create_window(spec); !st) {
            std::fprintf(stderr, "bench_bridge: %s\n", st.error().c_str());
            std::exit(1);
        }
    });
}
