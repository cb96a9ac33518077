// Cost of one append to the receive area against how much it already shows:
// the terminal's own ReceiveDisplay turns a piece of received bytes into
// text, which is inserted at the end of a QPlainTextEdit set up as the
// terminal sets up its receive area (read-only, fixed font, 100,000-line
// cap, no undo), the view follows the end, and the toolkit gets to lay out
// and paint before the clock stops. The insertion mirrors the terminal's
// appendReceived; keep the two alike.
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

constexpr int kReceiveLines = 100000;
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
    // 0: the area's own block cap drops the oldest line with every new one.
    // Otherwise the cap is kept by cutting the oldest lines in one go once
    // this many lines have piled up over it (a candidate for the terminal).
    int trimSlack = 0;
};

void append(Area& area, const std::string& bytes)
{
    const QString text = area.display.translate(bytes);
    QScrollBar* bar = area.edit->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextCursor end(area.edit->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    QTextDocument* document = area.edit->document();
    if (area.trimSlack > 0 && document->blockCount() > kReceiveLines + area.trimSlack) {
        QTextCursor cut(document);
        cut.setPosition(document->findBlockByNumber(document->blockCount() - kReceiveLines).position(),
                        QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    if (following) {
        bar->setValue(bar->maximum());
    }
}

// One area per starting size, filled once and reused by every run; they go
// before the application does.
std::map<std::pair<int, int>, Area> areas;

Area& areaWith(int lines, int trimSlack)
{
    auto [it, fresh] = areas.try_emplace({lines, trimSlack});
    Area& area = it->second;
    if (fresh) {
        area.trimSlack = trimSlack;
        area.edit = std::make_unique<QPlainTextEdit>();
        area.edit->setReadOnly(true);
        area.edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        if (trimSlack == 0) {
            area.edit->setMaximumBlockCount(kReceiveLines);
        }
        area.edit->setUndoRedoEnabled(false);
        area.edit->resize(400, 270);
        area.edit->show();
        for (int done = 0; done < lines; done += 10000) {
            append(area, numberedLines(done, std::min(10000, lines - done)));
        }
        QApplication::processEvents();
    }
    return area;
}

void run(benchmark::State& state, int trimSlack)
{
    const int shown = static_cast<int>(state.range(0));
    const int pieceLines = static_cast<int>(state.range(1));
    Area& area = areaWith(shown, trimSlack);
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

void appendCost(benchmark::State& state) { run(state, 0); }

// The full area again, its cap kept by cutting 2,000 lines at a time: 200
// appends of 143 lines cut about 14 times.
void appendCostTrimmedInBatches(benchmark::State& state) { run(state, 2000); }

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
BENCHMARK(appendCostTrimmedInBatches)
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
