/*
 * Runs the registered benchmarks inside a Qt application.
 */
#include <QApplication>
#include <benchmark/benchmark.h>

#include "support/test_env.h"

int main(int argc, char** argv)
{
    veilmark::test::init_environment();
    // A QApplication, so that benchmarks may build widgets.
    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so a leftover one ends the run with 1.
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
