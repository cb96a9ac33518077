// SPDX-License-Identifier: MIT
// Cost of one append to the receive area against how much it already shows:
// the terminal's own ReceiveDisplay turns a piece of received bytes into
// text, and the terminal's own appendToReceiveArea puts it into a
// QPlainTextEdit set up as the receive area (fixed font, 400 x 270), and the
// toolkit gets to lay out and paint before the clock stops.
#include "ReceiveArea.h"
#include "ReceiveDisplay.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kLineBytes = 82;

std::string numberedLines(int first, int count)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(count) * kLineBytes);
    for (int n = first; n < first + count; ++n) {
        std::string line = std::to_string(n);
        line.insert(0, 8 - line.size(), '0');
        line += ' ';
        for (int i = 0; i < 71; ++i) {
            line += static_cast<char>(33 + (n * 7 + i) % 94);
        }
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

struct Area {
    std::unique_ptr<QPlainTextEdit> edit;
    vellmar::ReceiveDisplay display;
    // Instead of the terminal's own trimming, the text area's block cap,
    // which drops the oldest line with every new one: kept for comparison.
    bool toolkitCap = false;
};

void append(Area& area, const std::string& bytes)
{
    const QString text = area.display.translate(bytes);
    if (area.toolkitCap) {
        QScrollBar* bar = area.edit->verticalScrollBar();
        const bool following = bar->value() == bar->maximum();
        QTextCursor end(area.edit->document());
        end.movePosition(QTextCursor::End);
        end.insertText(text);
        if (following) {
            bar->setValue(bar->maximum());
        }
        return;
    }
    vellmar::appendToReceiveArea(*area.edit, text);
}

// One area per starting size, filled once and reused by every run; they go
// before the application does.
std::map<std::pair<int, bool>, Area> areas;

Area& areaWith(int lines, bool toolkitCap)
{
    auto [it, fresh] = areas.try_emplace({lines, toolkitCap});
    Area& area = it->second;
    if (fresh) {
        area.toolkitCap = toolkitCap;
        area.edit = std::make_unique<QPlainTextEdit>();
        vellmar::setUpReceiveArea(*area.edit);
        area.edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        if (toolkitCap) {
            area.edit->setMaximumBlockCount(vellmar::kReceiveLines);
        }
        area.edit->resize(400, 270);
        area.edit->show();
        for (int done = 0; done < lines; done += 10000) {
            append(area, numberedLines(done, std::min(10000, lines - done)));
        }
        QApplication::processEvents();
    }
    return area;
}

void run(benchmark::State& state, bool toolkitCap)
{
    const int shown = static_cast<int>(state.range(0));
    const int pieceLines = static_cast<int>(state.range(1));
    Area& area = areaWith(shown, toolkitCap);
    const std::string piece = numberedLines(shown, pieceLines);
    // The area is not cut back between runs: taking text out leaves work
    // that the next insertion would pay for. It grows by at most
    // iterations x piece lines, small against the sizes compared (and the
    // full area stays full: the cap drops the oldest lines).
    for (auto _ : state) {
        append(area, piece);
        QApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(piece.size()));
    state.counters["lines_shown"] = static_cast<double>(shown);
}

void appendCost(benchmark::State& state) { run(state, false); }

// The full area again, its cap kept by the text area itself.
void appendCostWithTheToolkitsCap(benchmark::State& state) { run(state, true); }

// A piece of one line, and one of 143 lines (about what a full pty holds,
// so what one read pass brings during a flood).
BENCHMARK(appendCost)
    ->ArgNames({"shown", "piece"})
    ->ArgsProduct({{0, 10000, 50000, 100000}, {1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(200);
BENCHMARK(appendCost)
    ->ArgNames({"shown", "piece"})
    ->ArgsProduct({{0, 10000, 50000, 100000}, {143}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(40);
BENCHMARK(appendCostWithTheToolkitsCap)
    ->ArgNames({"shown", "piece"})
    ->Args({100000, 143})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    areas.clear();
    return 0;
}
