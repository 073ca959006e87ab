// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_UTIL_H
#define VESSARO_QT_TEST_UTIL_H

#include <QImage>
#include <QString>

#include <ostream>

/** Registers the compiled-in resources and the embedded font once per process. */
void EnsureGuiResources();

/** Writes a picture into the tests' artifact directory (build/src/qt/test/artifacts) for a person
 *  to look at; returns its path. */
QString SaveArtifact(const QImage& image, const char* name);


/** Shows texts in test failures as UTF-8. */
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

#endif // VESSARO_QT_TEST_UTIL_H
