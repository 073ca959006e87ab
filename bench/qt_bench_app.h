// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BENCH_QT_BENCH_APP_H
#define VESSARO_BENCH_QT_BENCH_APP_H

#include <QApplication>

#include <cstdlib>

namespace bench {

/** The one application object of the GUI benchmarks, on the offscreen platform: models draw their
 *  icons and tables repaint, which needs the GUI; a process may hold only one such object, and it
 *  must outlive every widget the benchmarks keep. */
inline QApplication& BenchApplication()
{
    static int argc{1};
    static char name[]{"bench"};
    static char* argv[]{name, nullptr};
    static const bool platform{setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0) == 0};
    static QApplication app{argc, argv};
    (void)platform;
    return app;
}

} // namespace bench

#endif // VESSARO_BENCH_QT_BENCH_APP_H
