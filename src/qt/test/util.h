// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_UTIL_H
#define VESSARO_QT_TEST_UTIL_H

#include <util/fs.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <ostream>

class QWidget;

/** Registers the compiled-in resources and the embedded font once per process. */
void EnsureGuiResources();

/** Writes a picture into the tests' artifact directory (build/src/qt/test/artifacts) for a person
 *  to look at; returns its path. */
QString SaveArtifact(const QImage& image, const char* name);

/** The texts a person sees in the widget tree under `root`: every visible label's, button's and tab's. */
QStringList VisibleTexts(const QWidget* root);
/** The colour of a picture of `root` (as `grab` takes it) at a point given in `widget`'s coordinates. */
QColor PixelOf(const QImage& picture, const QWidget* root, const QWidget* widget, const QPoint& point);

/** The picture a themed label shows for an icon resource at the given square size (the "other" platform's style). */
QImage ThemedIconImage(const QString& resource, int size);

/** The process's configuration file, below the run's directory: its path can be assigned only
 *  once per process, so every test that needs it goes through here. */
fs::path TestConfigPath();

/** Points the GUI settings store of every format at `dir`: a test that chose only the native format
 *  would still read and write the store of an earlier test that switched the default to INI files. */
void UseSettingsDirectory(const QString& dir);

/** Shows texts in test failures as UTF-8. */
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

#endif // VESSARO_QT_TEST_UTIL_H
