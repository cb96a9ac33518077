// SPDX-License-Identifier: MIT
// Cost of one append to the receive area against how much it already shows:
// the terminal's own ReceiveDisplay turns a piece of received bytes into
// text, the terminal's own ReceiveView (fixed font, 400 x 270) takes it, and
// the toolkit gets to paint before the clock stops. And the cost of a new
// wrap width for an area full to its text bound, and for one of emoji.
#include "ReceiveDisplay.h"
#include "text/ReceiveView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontDatabase>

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
    std::unique_ptr<vellmar::ReceiveView> view;
    vellmar::ReceiveDisplay display;
    QString text;
};

void append(Area& area, const std::string& bytes)
{
    area.text.resize(0);
    area.display.translate(bytes, area.text);
    area.view->append(area.text);
}

// One area per starting size, filled once and reused by every run; they go
// before the application does.
std::map<int, Area> areas;

Area& areaWith(int lines)
{
    auto [it, fresh] = areas.try_emplace(lines);
    Area& area = it->second;
    if (fresh) {
        area.view = std::make_unique<vellmar::ReceiveView>();
        area.view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        area.view->resize(400, 270);
        area.view->show();
        for (int done = 0; done < lines; done += 10000) {
            append(area, numberedLines(done, std::min(10000, lines - done)));
        }
        QApplication::processEvents();
    }
    return area;
}

void appendCost(benchmark::State& state)
{
    const int shown = static_cast<int>(state.range(0));
    const int pieceLines = static_cast<int>(state.range(1));
    Area& area = areaWith(shown);
    const std::string piece = numberedLines(shown, pieceLines);
    // The area is not cut back between runs. It grows by at most
    // iterations x piece lines, small against the sizes compared; the full
    // area stays full, each append cutting as many old lines.
    for (auto _ : state) {
        append(area, piece);
        QApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(piece.size()));
    state.counters["lines_shown"] = static_cast<double>(shown);
}

// A piece of one line, and one of 143 lines (what a full pty holds).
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

// A new wrap width (a resize, a font change) lays out every kept line
// again, and the view paints at the new size: `resizes` resize events in
// one pass of the event loop, as a drag brings them, then the pass.
void rewrap(benchmark::State& state, const QString& chunk, int chunks)
{
    const auto resizes = static_cast<int>(state.range(1));
    vellmar::ReceiveView view;
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view.resize(400, 270);
    view.show();
    for (int done = 0; done < chunks; ++done) {
        view.append(chunk);
    }
    QApplication::processEvents();
    int width = 400;
    for (auto _ : state) {
        for (int i = 0; i < resizes; ++i) {
            width = width >= 440 ? 400 : width + 10;
            view.resize(width, 270);
        }
        view.viewport()->repaint();
        QApplication::processEvents();
    }
    state.counters["characters"] = static_cast<double>(view.lines().characterCount());
}

// `lines` lines of 160 characters of Latin-1, which fill the text bound at
// 100,000.
void rewrapCost(benchmark::State& state)
{
    const QString chunk = (QString(159, u'x') + u'\n').repeated(1000);
    rewrap(state, chunk, static_cast<int>(state.range(0)) / 1000);
}

// `emoji` emoji (characters outside the Basic Multilingual Plane), 80 to a
// line.
void rewrapEmojiCost(benchmark::State& state)
{
    const QString chunk = (QString::fromUtf16(u"\U0001F600").repeated(80) + u'\n').repeated(100);
    rewrap(state, chunk, static_cast<int>(state.range(0)) / 8000);
}

BENCHMARK(rewrapCost)
    ->ArgNames({"lines", "resizes"})
    ->ArgsProduct({{100000}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(rewrapEmojiCost)
    ->ArgNames({"emoji", "resizes"})
    ->ArgsProduct({{200000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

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
