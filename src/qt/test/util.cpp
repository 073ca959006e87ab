// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/util.h>

#include <common/args.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTabBar>
#include <QWidget>

#include <memory>

// Prepares process-wide state for the GUI tests and turns widgets into pictures, texts and colours
// that a test can compare. Work that may happen only once sits in the initialiser of a
// function-local static, so the first call does it and later calls find it done. The resources are
// registered before the font, whose ":/" path lies inside them.
void EnsureGuiResources()
{
    static const bool done{[] {
        GUIUtil::InitResources();
        GUIUtil::LoadFontResource(QStringLiteral(":/fonts/monospace"));
        return true;
    }()};
    (void)done;
}

QString SaveArtifact(const QImage& image, const char* name)
{
    const QDir dir{QStringLiteral(VESSARO_QT_TEST_ARTIFACTS)};
    // Creates the directory itself with any missing parents, as saving an image does not.
    dir.mkpath(QStringLiteral("."));
    const QString path{dir.filePath(QLatin1String(name))};
    image.save(path);
    return path;
}

void UseSettingsDirectory(const QString& dir)
{
    // Affects only QSettings objects created afterwards.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

fs::path TestConfigPath()
{
    static const fs::path path{[] {
        // Follows TMPDIR, so the first call has to come after main has set it.
        const fs::path dir{fs::temp_directory_path() / "gui_config"};
        fs::create_directories(dir);
        g_process_args.AssignConfigFilePath(dir / "vessaro.conf");
        return dir / "vessaro.conf";
    }()};
    return path;
}

QImage ThemedIconImage(const QString& resource, int size)
{
    // Declared before the label, so that it outlives it.
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    GUIUtil::ThemedLabel themed{style.get()};
    themed.setThemedIcon(resource, size, size);
    return GUIUtil::LabelImage(&themed);
}

QStringList VisibleTexts(const QWidget* root)
{
    QStringList texts;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        // Asks whether the widget would show if the root did, so the root itself need not be
        // shown.
        if (!widget->isVisibleTo(root)) continue;
        if (const auto* label{qobject_cast<const QLabel*>(widget)}) {
            if (!label->text().isEmpty()) texts << label->text();
        } else if (const auto* button{qobject_cast<const QAbstractButton*>(widget)}) {
            if (!button->text().isEmpty()) texts << button->text();
        } else if (const auto* tabs{qobject_cast<const QTabBar*>(widget)}) {
            for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
        }
    }
    return texts;
}

QColor PixelOf(const QImage& picture, const QWidget* root, const QWidget* widget, const QPoint& point)
{
    // Widget coordinates are logical, the picture's are device pixels: at a ratio of 2, (10, 5)
    // becomes (20, 10).
    const QPoint at{widget->mapTo(root, point) * picture.devicePixelRatio()};
    return picture.pixelColor(at);
}
