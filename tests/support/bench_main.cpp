#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include "support/test_env.h"

int main(int argc, char** argv)
{
    veilmark::test::init_environment();
    QGuiApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
